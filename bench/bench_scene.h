// Inputs the geometry and output benchmarks share: an instance initialised
// with the dual-frequency test calibration, and a 640 x 480 depth image of a
// sloping wall with a nearer block and a few holes.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebbench {

constexpr int kSceneDepthW = 640, kSceneDepthH = 480;

inline std::unique_ptr<zebapi::ReconstructionImpl> InitialisedInstance() {
    auto impl = std::make_unique<zebapi::ReconstructionImpl>();
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const zebtest::CalibrationPair c = zebtest::DualFreqCalibration();
    impl->Init(c.binned, c.full);
    return impl;
}

// Most pixels valid, some overlap where the block occludes the wall.
inline std::vector<unsigned short> SceneDepth() {
    std::vector<unsigned short> depth(kSceneDepthW * kSceneDepthH);
    std::mt19937 rng(7);
    for (int r = 0; r < kSceneDepthH; ++r) {
        for (int c = 0; c < kSceneDepthW; ++c) {
            const bool block = r > 150 && r < 330 && c > 200 && c < 440;
            unsigned short d = static_cast<unsigned short>(block ? 1200 + r : 2000 + 2 * c);
            if (rng() % 53 == 0) d = 0;
            depth[r * kSceneDepthW + c] = d;
        }
    }
    return depth;
}

}  // namespace zebbench

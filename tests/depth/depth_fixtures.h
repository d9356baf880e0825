// Test helpers for the depth paths: instances whose tables are filled by hand
// (so a test controls every FPPN, ray factor and frequency value), and
// hand-made raw frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/stream_geometry.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebtest {

// A private ReconstructionImpl (not the process singleton) with hand-filled
// tables for a stream: FPPN 0, ray factor 1, empty wiggling tables, the
// stream's frequencies, ranges and mm-per-radian, zero offsets, no
// temperature compensation (DEVICE_MODEL_4) and amplitude threshold 0.
struct HandTables {
    std::unique_ptr<zebapi::ReconstructionImpl> impl;
    int width = 0, height = 0;

    explicit HandTables(zebapi::StreamType stream) : impl(new zebapi::ReconstructionImpl()) {
        using namespace zebapi;
        const detail::StreamGeometry g = detail::GeometryOf(stream);
        width = g.width;
        height = g.height;
        impl->m_streamType = stream;
        impl->m_deviceType = DEVICE_MODEL_4;
        impl->m_amplitudeThreshold = 0;
        const std::size_t n = static_cast<std::size_t>(g.pixels());
        impl->m_fppnMap1 = new float[n]();
        impl->m_fppnMap2 = new float[n]();
        impl->m_rayCosMap = new float[n];
        std::fill(impl->m_rayCosMap, impl->m_rayCosMap + n, 1.0f);
        impl->m_rayMapX = new float[n]();
        impl->m_rayMapY = new float[n]();
        SetFrequency(impl->m_freq1, g.freq1Hz);
        SetFrequency(impl->m_freq2, g.freq2Hz);
        impl->m_initialized = true;
    }
    ~HandTables() { impl->Release(); }

    static void SetFrequency(zebapi::FrequencyParam& f, int hz) {
        f = zebapi::FrequencyParam();
        f.freqHz = hz;
        f.rangeMm = static_cast<int>(1.5e11 / hz);
        f.phaseToMm = static_cast<float>(23873241468.266193 / hz);
        f.wigglingScale = 0.01f;
    }
    std::size_t pixels() const { return static_cast<std::size_t>(width) * height; }
};

// The samples of one 2 x 2 block: s00, s01 (upper row), s10, s11 (lower row).
struct Block {
    int s00, s01, s10, s11;
};

// A raw plane of a w x h depth image with every block equal.
inline std::vector<unsigned short> UniformPlane(int w, int h, const Block& b) {
    std::vector<unsigned short> plane(4u * w * h);
    for (int r = 0; r < 2 * h; ++r) {
        for (int c = 0; c < 2 * w; ++c) {
            const bool lower = r % 2 == 1, right = c % 2 == 1;
            const int v = lower ? (right ? b.s11 : b.s10) : (right ? b.s01 : b.s00);
            plane[static_cast<std::size_t>(r) * 2 * w + c] = static_cast<unsigned short>(v);
        }
    }
    return plane;
}

// Writes a block into a plane at depth pixel (x, y).
inline void PutBlock(unsigned short* plane, int w, int x, int y, const Block& b) {
    const std::size_t row = 2u * w;
    unsigned short* p = plane + 2u * y * row + 2u * x;
    p[0] = static_cast<unsigned short>(b.s00);
    p[1] = static_cast<unsigned short>(b.s01);
    p[row] = static_cast<unsigned short>(b.s10);
    p[row + 1] = static_cast<unsigned short>(b.s11);
}

}  // namespace zebtest

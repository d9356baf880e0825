// How much depth changes when the phase arctangent is the C library's atan2f
// instead of the library's own kernel. atan2f is off by up to about 1.5 ulp
// and differs between C libraries; the library's kernel is within 1 ulp and
// the same everywhere. On noisy simulated frames of every stream the two
// must agree on all but a few pixels, by at most a millimetre; the counts are
// printed (and recorded as test properties) for the documentation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "depth/dual_freq.h"
#include "depth/single_freq.h"
#include "raw_simulator.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

// The phase arctangent of a build on the C library.
struct LibcAtan2 {
    float operator()(float y, float x) const { return std::atan2(y, x); }
};

struct Drift {
    long pixels = 0;    // depth pixels compared (the computed rows)
    long differ = 0;    // pixels whose depth differs
    long validity = 0;  // of those, pixels that are 0 or 1 in one build only
    int worstMm = 0;    // largest difference between two depths
};

void Accumulate(const std::vector<unsigned short>& ours, const std::vector<unsigned short>& libc, std::size_t from,
                Drift& d) {
    for (std::size_t i = from; i < ours.size(); ++i) {
        ++d.pixels;
        if (ours[i] == libc[i]) continue;
        ++d.differ;
        if (ours[i] <= 1 || libc[i] <= 1) {
            ++d.validity;
            continue;
        }
        d.worstMm = std::max(d.worstMm, std::abs(static_cast<int>(ours[i]) - static_cast<int>(libc[i])));
    }
}

struct DriftCase {
    const char* name;
    zebapi::StreamType stream;
    bool binned;
};

class LibcAtan2Drift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(LibcAtan2Drift, FewPixelsByAtMostOneMillimetre) {
    const DriftCase& c = GetParam();
    std::unique_ptr<ReconstructionImpl> impl(new ReconstructionImpl());
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, c.stream);
    zebsim::SensorSetup setup;
    setup.stream = c.stream;
    setup.calib = impl->m_calibFull;
    setup.binned = c.binned;
    setup.temperatureC = 37.0f;
    const zebsim::CameraModel camera(setup);
    const bool dual = camera.dualFrequency();
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(dual ? 5100.0 : 2700.0, 1200.0f));
    scene.planes.push_back({1.0, 0.2, 0.4, dual ? 2400.0 : 1100.0, 800.0f});
    scene.boxes.push_back({{-500.0, -300.0, 1100.0}, {200.0, 260.0, 1450.0}, 1000.0f});
    scene.spheres.push_back({{450.0, 150.0, 1700.0}, 320.0, 600.0f});
    const zebsim::Truth truth = zebsim::Render(scene, camera);

    constexpr int kFrames = 3;
    Drift drift;
    for (int k = 0; k < kFrames; ++k) {
        const zebsim::RawFrame frame = zebsim::Synthesize(camera, truth, zebsim::Noise{4.0, 100u + k});
        const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
        std::vector<unsigned short> ours(pixels, 0), libc(pixels, 0);
        if (dual) {
            const int b = frame.width == 320 ? 2 : 1;
            zebapi::detail::TagFrame f;
            ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*impl, frame.data(), frame.width, frame.height,
                                                        impl->m_amplitudeThreshold / b, b, f));
            zebapi::detail::LastDistances l1, l2;
            zebapi::detail::TagFrameDepthReference(f, frame.data(), ours.data(), l1);
            zebapi::detail::TagFrameDepthReference<LibcAtan2>(f, frame.data(), libc.data(), l2);
            Accumulate(ours, libc, 2u * frame.width, drift);
        } else {
            zebapi::detail::SingleFrame f;
            ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(*impl, frame.data(), frame.width, frame.height, f));
            zebapi::detail::SingleFrameDepthReference(f, frame.data(), ours.data());
            zebapi::detail::SingleFrameDepthReference<LibcAtan2>(f, frame.data(), libc.data());
            Accumulate(ours, libc, 0, drift);
        }
    }
    std::printf("[ atan2f ] %s: %ld of %ld pixels differ over %d frames (%.2f per frame), %ld change validity, "
                "largest difference %d mm\n",
                c.name, drift.differ, drift.pixels, kFrames, static_cast<double>(drift.differ) / kFrames,
                drift.validity, drift.worstMm);
    RecordProperty("differing_pixels", std::to_string(drift.differ));
    RecordProperty("largest_difference_mm", std::to_string(drift.worstMm));
    EXPECT_LE(drift.worstMm, 1);
    EXPECT_LE(drift.differ * 1000, drift.pixels);  // at most 0.1 % of the pixels
}

INSTANTIATE_TEST_SUITE_P(Streams, LibcAtan2Drift,
                         ::testing::Values(DriftCase{"TagMode640", zebapi::STREAM_VGA_DUAL_FREQ, false},
                                           DriftCase{"TagMode320", zebapi::STREAM_VGA_DUAL_FREQ, true},
                                           DriftCase{"SingleFreq320", zebapi::STREAM_QVGA_SINGLE_FREQ, false}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

}  // namespace

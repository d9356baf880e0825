// Inputs the fuzzers found to misbehave, replayed as plain tests so that the
// sanitizer build keeps them fixed. Each case states what went wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

ReconstructionImpl& Instance() {
    return *static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

// Raw planes whose samples use the full 16-bit range: in every 2 x 2 block
// s00 = s10 = 65535 and s01 = s11 = 0, so each in-phase and quadrature
// difference is 65535 and the sum of their squares (about 8.6e9) exceeds
// int. The amplitude's sum of squares overflowed int, which is undefined
// behaviour; UndefinedBehaviorSanitizer stops the test in the sanitizer build.
std::vector<std::uint16_t> FullScaleBlocks(std::size_t samples, int width) {
    std::vector<std::uint16_t> raw(samples);
    const std::size_t rowLen = 2u * width;
    for (std::size_t i = 0; i < samples; ++i) {
        const bool evenCol = (i % rowLen) % 2 == 0;
        raw[i] = evenCol ? 65535 : 0;  // s00, s10 high; s01, s11 low
    }
    return raw;
}

struct FullScaleCase {
    const char* name;
    zebapi::StreamType stream;
    int width, height, planes;
};

class FullScaleSamples : public ::testing::TestWithParam<FullScaleCase> {};

TEST_P(FullScaleSamples, AmplitudeSumOfSquaresDoesNotOverflow) {
    const FullScaleCase& c = GetParam();
    ReconstructionImpl& r = Instance();
    r.SetType(zebapi::DEVICE_MODEL_4, c.stream);  // no temperature code in this frame
    r.OpenFilter(false);
    const auto raw = FullScaleBlocks(4u * c.width * c.height * c.planes, c.width);
    unsigned short* depth = nullptr;
    r.CalculateDepth(raw.data(), &depth, c.width, c.height);
    ASSERT_NE(depth, nullptr);
    std::unique_ptr<unsigned short[]> owned(depth);
    // No sample equals 1023, so no pixel may be marked saturated.
    for (int i = 2 * c.width; i < c.width * c.height; ++i) ASSERT_NE(owned[i], 1) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FullScaleSamples,
    ::testing::Values(FullScaleCase{"TagMode", zebapi::STREAM_VGA_DUAL_FREQ, 640, 480, 4},
                      FullScaleCase{"SingleFreq", zebapi::STREAM_QVGA_SINGLE_FREQ, 320, 240, 1}),
    [](const ::testing::TestParamInfo<FullScaleCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Frames wide enough to carry the temperature code in their first raw row
// but without rows (height 0), or a single row: the raw plane has fewer
// than 191 samples, and the code was read from samples 188 and 190 anyway,
// past the end of the caller's buffer (AddressSanitizer reports it).
struct ShortPlaneCase {
    const char* name;
    zebapi::StreamType stream;
    zebapi::DeviceType device;
    int width, height, planes;
};

class ShortRawPlane : public ::testing::TestWithParam<ShortPlaneCase> {};

TEST_P(ShortRawPlane, TemperatureCodeIsNotReadPastThePlane) {
    const ShortPlaneCase& c = GetParam();
    ReconstructionImpl& r = Instance();
    r.SetType(c.device, c.stream);
    r.OpenFilter(true);
    const std::size_t samples = 4u * c.width * c.height * c.planes;
    std::unique_ptr<std::uint16_t[]> raw(new std::uint16_t[samples]);
    for (std::size_t i = 0; i < samples; ++i) raw[i] = static_cast<std::uint16_t>(300 + i % 97);
    unsigned short* depth = nullptr;
    r.CalculateDepth(raw.get(), &depth, c.width, c.height);
    std::unique_ptr<unsigned short[]> owned(depth);
    EXPECT_EQ(r.m_width, c.width);
    EXPECT_EQ(r.m_height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ShortRawPlane,
    ::testing::Values(
        ShortPlaneCase{"TagModeNoRows", zebapi::STREAM_VGA_DUAL_FREQ, zebapi::DEVICE_MODEL_GENERIC, 640, 0, 4},
        ShortPlaneCase{"SingleFreqNoRows", zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::DEVICE_MODEL_GENERIC, 320, 0, 1},
        ShortPlaneCase{"SingleFreqNarrowestCarrier", zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::DEVICE_MODEL_1, 96, 0, 1}),
    [](const ::testing::TestParamInfo<ShortPlaneCase>& info) { return std::string(info.param.name); });

}  // namespace

// Single-frequency depth on hand-filled tables: the demodulation, the
// amplitude test, the wraps, wiggling (interpolation, truncation, index
// folding and the guard against far distances), FPPN, the ray factor and the
// sensor temperature.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "depth_fixtures.h"

namespace {

using zebtest::Block;
using zebtest::HandTables;

constexpr int kRange = 3750;       // 1.5e11 / 40 MHz
constexpr double kK = 596.83103670665483;  // 23873241468.266193 / 40e6
constexpr int kX = 10, kY = 10;  // a pixel away from the temperature-code samples

// A block whose differences are I = s00 - s11 and Q = s10 - s01.
Block BlockIQ(int i, int q) { return {500 + i, 500, 500 + q, 500}; }

double WrapD(double v) {
    if (v < 0) v += kRange;
    if (v > kRange) v -= kRange;
    return v;
}

// The single-frequency arithmetic in double, no temperature drift, no wiggling.
int Expected(int i, int q, double offset, double fppn, double rayCos) {
    const double d = WrapD(std::atan2(q, i) * kK + offset + kRange * 0.5);
    return static_cast<int>(std::floor(WrapD(d + fppn) * rayCos));
}

struct PixelCase {
    const char* name;
    int i, q;
    int threshold;
    float offset, fppn, rayCos;
    int expected;  // -1: computed by Expected()
};

class SingleFreqPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(SingleFreqPixel, MatchesTheArithmetic) {
    const PixelCase& c = GetParam();
    HandTables t(zebapi::STREAM_QVGA_SINGLE_FREQ);
    t.impl->m_amplitudeThreshold = c.threshold;
    t.impl->m_freq1.offsetMm = c.offset;
    std::fill(t.impl->m_fppnMap1, t.impl->m_fppnMap1 + t.pixels(), c.fppn);
    std::fill(t.impl->m_rayCosMap, t.impl->m_rayCosMap + t.pixels(), c.rayCos);
    const auto raw = zebtest::UniformPlane(t.width, t.height, BlockIQ(c.i, c.q));
    std::vector<unsigned short> depth(t.pixels(), 0xBEEF);
    EXPECT_EQ(t.impl->GetDepthSingleFreq(raw.data(), depth.data(), t.width, t.height), 0);
    const int expected = c.expected >= 0 ? c.expected : Expected(c.i, c.q, c.offset, c.fppn, c.rayCos);
    EXPECT_EQ(depth[kY * t.width + kX], expected);
    // Every pixel is written.
    for (unsigned short v : depth) ASSERT_NE(v, 0xBEEF);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleFreqPixel,
    ::testing::Values(
        // I = Q = 0: amplitude 0 is accepted by threshold 0; phase 0, so the
        // depth is (100 + 1875 + 10.5) * 0.5 = 992.75.
        PixelCase{"flat_block_threshold0", 0, 0, 0, 100.0f, 10.5f, 0.5f, 992},
        PixelCase{"flat_block_threshold1", 0, 0, 1, 100.0f, 10.5f, 0.5f, 0},
        // I = 3, Q = 4: amplitude 5 * pi/2 = 7.854.
        PixelCase{"amplitude_above_threshold", 3, 4, 7, 100.0f, 10.5f, 0.5f, -1},
        PixelCase{"amplitude_below_threshold", 3, 4, 8, 100.0f, 10.5f, 0.5f, 0},
        // Phase near -pi with a negative offset: d < 0 wraps up by R.
        PixelCase{"wrap_below_zero", -10, -1, 0, -300.0f, 10.3f, 0.5f, -1},
        // Large phase and offset: d > R wraps down by R.
        PixelCase{"wrap_above_range", 1, 3, 0, 1500.0f, 10.3f, 0.5f, -1},
        // d = 3675 is in range; the FPPN pushes it to 3775, wrapped to 25.
        PixelCase{"fppn_wraps_again", 1, 0, 0, 1800.0f, 100.0f, 1.0f, 25},
        // The ray factor converts distance to depth: 2985.3 * 0.8 = 2388.2.
        PixelCase{"ray_factor", 1, 0, 0, 1110.0f, 0.3f, 0.8f, 2388}),
    [](const auto& info) { return std::string(info.param.name); });

// Wiggling: the interpolated value is truncated to whole mm before it is
// subtracted (2.9 takes 2 off, -2.9 adds 2).
TEST(SingleFreqWiggling, TruncatedToWholeMillimetres) {
    struct Case {
        float tableValue;
        int shift;
    } cases[] = {{2.9f, -2}, {-2.9f, 2}, {0.99f, 0}, {7.5f, -7}};
    for (const Case& c : cases) {
        HandTables t(zebapi::STREAM_QVGA_SINGLE_FREQ);
        t.impl->m_freq1.offsetMm = 625.0f;  // d = 2500 with phase 0
        t.impl->m_freq1.wigglingCount = 256;
        std::fill(t.impl->m_fppnMap1, t.impl->m_fppnMap1 + t.pixels(), 0.4f);
        std::fill(std::begin(t.impl->m_freq1.wigglingTable), std::end(t.impl->m_freq1.wigglingTable),
                  c.tableValue);
        const auto raw = zebtest::UniformPlane(t.width, t.height, BlockIQ(20, 0));
        std::vector<unsigned short> depth(t.pixels());
        t.impl->GetDepthSingleFreq(raw.data(), depth.data(), t.width, t.height);
        EXPECT_EQ(depth[kY * t.width + kX], 2500 + c.shift) << c.tableValue;
    }
}

// With N valid entries an index above N drops by N - 1: at 100 mm steps,
// d = 3000.3 lies between entries 30 and 31, which fold onto 11 and 12.
TEST(SingleFreqWiggling, IndexAboveCountFolds) {
    HandTables t(zebapi::STREAM_QVGA_SINGLE_FREQ);
    t.impl->m_freq1.offsetMm = 1125.3f;  // d = 3000.3
    t.impl->m_freq1.wigglingCount = 20;
    t.impl->m_freq1.wigglingScale = 0.01f;
    float* table = t.impl->m_freq1.wigglingTable;
    table[11] = table[12] = 7.5f;  // read after folding
    table[30] = table[31] = 3.5f;  // would be read without folding
    const auto raw = zebtest::UniformPlane(t.width, t.height, BlockIQ(20, 0));
    std::vector<unsigned short> depth(t.pixels());
    t.impl->GetDepthSingleFreq(raw.data(), depth.data(), t.width, t.height);
    EXPECT_EQ(depth[kY * t.width + kX], 3000 - 7);
}

// An offset of many metres leaves d far outside 0..R after its one wrap; the
// wiggling index is held inside the table (last or first entry) and the rest
// of the arithmetic is unchanged, including the 16-bit store.
TEST(SingleFreqWiggling, FarDistanceKeepsIndexInsideTable) {
    struct Case {
        float offset;
        float first, last;  // table[0], table[255]
        long expectedValue;  // before the 16-bit store
    } cases[] = {
        // d = 100000 + 1875 - 3750 = 98125; index 981 -> 255; w = 4.5 -> 4;
        // e = 98121, one wrap -> 94371.
        {100000.0f, 0.0f, 4.5f, 94371},
        // d = -100000 + 1875 + 3750 = -94375; index < 0 -> 0; w = -3.5 -> -3;
        // e = -94372 + 3750 = -90622.
        {-100000.0f, -3.5f, 0.0f, -90622},
    };
    for (const Case& c : cases) {
        HandTables t(zebapi::STREAM_QVGA_SINGLE_FREQ);
        t.impl->m_freq1.offsetMm = c.offset;
        t.impl->m_freq1.wigglingCount = 256;
        t.impl->m_freq1.wigglingTable[0] = c.first;
        t.impl->m_freq1.wigglingTable[255] = c.last;
        const auto raw = zebtest::UniformPlane(t.width, t.height, BlockIQ(20, 0));
        std::vector<unsigned short> depth(t.pixels());
        t.impl->GetDepthSingleFreq(raw.data(), depth.data(), t.width, t.height);
        EXPECT_EQ(depth[kY * t.width + kX], static_cast<unsigned short>(c.expectedValue & 0xffff))
            << c.offset;
    }
}

// Temperature drift: the code in samples 188/190 (bits 2..9) gives
// T = (code - 296) * 5/27 + 25 and a drift of p(T) * K mm, subtracted from
// the distance. Frames narrower than 96 read code 0; DEVICE_MODEL_4 ignores it.
TEST(SingleFreqTemperature, DriftFromTheEmbeddedCode) {
    struct Case {
        int width, height;
        zebapi::DeviceType device;
        int code;       // written into samples 188/190
        int codeUsed;   // what the depth must be computed with; -1: no drift
    } cases[] = {
        {320, 240, zebapi::DEVICE_MODEL_GENERIC, 296, 296},
        {320, 240, zebapi::DEVICE_MODEL_GENERIC, 404, 404},
        {320, 240, zebapi::DEVICE_MODEL_1, 1000, 1000},
        {320, 240, zebapi::DEVICE_MODEL_4, 404, -1},
        {64, 8, zebapi::DEVICE_MODEL_GENERIC, 404, 0},
        {95, 8, zebapi::DEVICE_MODEL_GENERIC, 404, 0},
        {96, 8, zebapi::DEVICE_MODEL_GENERIC, 404, 404},
    };
    for (const Case& c : cases) {
        HandTables t(zebapi::STREAM_QVGA_SINGLE_FREQ);
        t.impl->m_deviceType = c.device;
        t.impl->m_freq1.offsetMm = 500.0f;
        std::fill(t.impl->m_fppnMap1, t.impl->m_fppnMap1 + t.pixels(), 0.25f);
        auto raw = zebtest::UniformPlane(c.width, c.height, BlockIQ(20, 0));
        raw[188] = static_cast<unsigned short>(((c.code >> 8) << 2) | 3);  // low bits ignored
        raw[190] = static_cast<unsigned short>(((c.code & 0xff) << 2) | 2);
        std::vector<unsigned short> depth(static_cast<std::size_t>(c.width) * c.height);
        t.impl->GetDepthSingleFreq(raw.data(), depth.data(), c.width, c.height);

        double drift = 0.0;
        if (c.codeUsed >= 0) {
            const double T = static_cast<float>((c.codeUsed - 296) * (5.0 / 27.0) + 25.0);
            const double p = 3.58724e-08 * T * T * T + 1.46942e-05 * T * T + 0.00270372 * T -
                             0.0950557;
            drift = p * kK;
        }
        const double expected = 500.0 + 1875.0 - drift + 0.25;
        ASSERT_GT(std::fabs(expected - std::round(expected)), 0.01) << "case too close to call";
        EXPECT_EQ(depth[3 * c.width + 5], static_cast<int>(std::floor(expected)))
            << "width " << c.width << " code " << c.code << " device " << c.device;
    }
}

}  // namespace

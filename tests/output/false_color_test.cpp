// False-colour rendering: the colour ramp over the custom distance range, the
// special values, the byte order and the sizes a host may pass.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

struct RampCase {
    int minDistance;
    int maxDistance;
    unsigned short depth;
    unsigned char r, g, b;
};

// Scale steps k = trunc((v - lo) / (hi - lo) * 1021) worked out by hand for
// each value, placed on both sides of every ramp boundary.
const RampCase kRampCases[] = {
    // default range 0 .. 7500
    {0, 7500, 2, 127, 0, 0},       // k 0
    {0, 7500, 940, 254, 0, 0},     // k 127
    {0, 7500, 941, 255, 0, 0},     // k 128, end of the dark-red ramp
    {0, 7500, 948, 255, 1, 0},     // k 129
    {0, 7500, 2814, 255, 255, 0},  // k 383
    {0, 7500, 2822, 254, 255, 1},  // k 384
    {0, 7500, 3750, 128, 255, 127},  // k 510, half way
    {0, 7500, 4693, 0, 255, 255},  // k 638
    {0, 7500, 4694, 0, 254, 255},  // k 639
    {0, 7500, 6567, 0, 0, 255},    // k 893, last step of the ramps
    {0, 7500, 6568, 0, 0, 128},    // k 894, dark blue from here on
    {0, 7500, 7500, 0, 0, 128},    // k 1021
    {0, 7500, 65535, 0, 0, 128},   // beyond the range: widens it to itself
    // special values, whatever the range
    {0, 7500, 1, 127, 0, 170},
    {0, 7500, 0, 0, 0, 0},
    {1000, 2000, 1, 127, 0, 170},
    {1000, 2000, 0, 0, 0, 0},
    // range 1000 .. 2000
    {1000, 2000, 500, 127, 0, 0},
    {1000, 2000, 1500, 128, 255, 127},
    {1000, 2000, 2500, 0, 0, 128},
    // both limits equal: the degenerate quotient renders dark blue
    {1000, 1000, 1000, 0, 0, 128},
    {1000, 1000, 999, 127, 0, 0},    // lo 999, hi 1000: k 0
    {1000, 1000, 1001, 0, 0, 128},   // lo 1000, hi 1001: k 1021
    // extreme limits must not overflow: (100 + 2^31) / (2^32 - 1) * 1021 = 510.5
    {INT_MIN, INT_MAX, 100, 128, 255, 127},
};

class Convert2RgbRamp : public ::testing::TestWithParam<RampCase> {};

TEST_P(Convert2RgbRamp, RendersTheExpectedColour) {
    const RampCase& c = GetParam();
    auto impl = std::make_unique<ReconstructionImpl>();
    impl->SetCustomDistanceRange(c.minDistance, c.maxDistance);
    ASSERT_EQ(impl->m_customMinDistance, c.minDistance);
    // The pixel sits between two others so that a wrong stride shows.
    unsigned short depth[3] = {0, c.depth, 1};
    unsigned char* rgb = nullptr;
    impl->Convert2RGB(&rgb, depth, 3, 1);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb[3], c.r) << "depth " << c.depth;
    EXPECT_EQ(rgb[4], c.g) << "depth " << c.depth;
    EXPECT_EQ(rgb[5], c.b) << "depth " << c.depth;
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0);
    EXPECT_EQ(rgb[6], 127);
    EXPECT_EQ(rgb[7], 0);
    EXPECT_EQ(rgb[8], 170);
    delete[] rgb;
}

INSTANTIATE_TEST_SUITE_P(Ramp, Convert2RgbRamp, ::testing::ValuesIn(kRampCases));

TEST(Convert2Rgb, WholeImageInRowMajorOrder) {
    auto impl = std::make_unique<ReconstructionImpl>();
    const int w = 5, h = 4;
    std::vector<unsigned short> depth(w * h);
    for (int i = 0; i < w * h; ++i) depth[i] = static_cast<unsigned short>(i % 3 == 0 ? 0 : 3750);
    depth[w * h - 1] = 1;
    unsigned char* rgb = nullptr;
    impl->Convert2RGB(&rgb, depth.data(), w, h);
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* px = rgb + 3 * i;
        if (i == w * h - 1) {
            EXPECT_EQ(px[2], 170);
        } else if (i % 3 == 0) {
            EXPECT_EQ(px[0] | px[1] | px[2], 0) << i;
        } else {
            EXPECT_EQ(px[0], 128) << i;
            EXPECT_EQ(px[1], 255) << i;
            EXPECT_EQ(px[2], 127) << i;
        }
    }
    delete[] rgb;
}

TEST(Convert2Rgb, EmptyImageAllocatesAndReadsNothing) {
    auto impl = std::make_unique<ReconstructionImpl>();
    unsigned char* rgb = nullptr;
    impl->Convert2RGB(&rgb, nullptr, 0, 480);
    EXPECT_NE(rgb, nullptr);
    delete[] rgb;
    rgb = nullptr;
    impl->Convert2RGB(&rgb, nullptr, 640, 0);
    EXPECT_NE(rgb, nullptr);
    delete[] rgb;
}

TEST(Convert2Rgb, ImpossibleSizesThrowBeforeTouchingThePointer) {
    auto impl = std::make_unique<ReconstructionImpl>();
    unsigned short depth[4] = {};
    const int sizes[][2] = {{-1, 4}, {4, -1}, {INT_MAX, 2}, {65536, 65536}};
    for (const auto& s : sizes) {
        unsigned char* rgb = nullptr;
        EXPECT_THROW(impl->Convert2RGB(&rgb, depth, s[0], s[1]), std::bad_array_new_length)
            << s[0] << " x " << s[1];
        EXPECT_EQ(rgb, nullptr);
    }
}

}  // namespace

// 3 x 3 median and mean filters, 5 x 5 hole filling and bilinear sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "zebreconstruction/filter_module.h"

namespace {

using zebapi::filter_module;
using Image = std::vector<unsigned short>;

Image RandomImage(int width, int height, unsigned seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(lo, hi);
    Image img(static_cast<std::size_t>(width) * height);
    for (auto& v : img) v = static_cast<unsigned short>(value(rng));
    return img;
}

unsigned short MedianOfNine(std::vector<unsigned short> w) {
    std::sort(w.begin(), w.end());
    return w[4];
}

// ---- medianFilter ---------------------------------------------------------

// The sliding window of (y, x) holds the finished row above and the input
// values of its own row and the row below.
Image SlidingMedianDirect(const Image& in, int width, int height) {
    Image out = in;
    if (width < 3 || height < 3) return out;
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 1; x + 1 < width; ++x) {
            std::vector<unsigned short> w;
            for (int dx = -1; dx <= 1; ++dx) w.push_back(out[(y - 1) * width + x + dx]);
            for (int dy = 0; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) w.push_back(in[(y + dy) * width + x + dx]);
            out[y * width + x] = MedianOfNine(w);
        }
    }
    return out;
}

TEST(MedianFilter, SlidingWindowKeepsInputOfCurrentRow) {
    // (1, 1) becomes 1; (1, 2) sees the input 9 of (1, 1) and becomes 9.
    Image img = {1, 1, 1, 9,  //
                 1, 9, 9, 9,  //
                 1, 1, 1, 9};
    filter_module::medianFilter(img.data(), 4, 3);
    const Image expected = {1, 1, 1, 9,  //
                            1, 1, 9, 9,  //
                            1, 1, 1, 9};
    EXPECT_EQ(img, expected);
}

TEST(MedianFilter, OnlyInteriorChanges) {
    Image img = {9, 2, 7, 4, 5, 6, 3, 8, 1};
    filter_module::medianFilter(img.data(), 3, 3);
    EXPECT_EQ(img, (Image{9, 2, 7, 4, 5, 6, 3, 8, 1}));  // median of 1..9 is 5
    Image spike = {0, 0, 0, 0, 900, 0, 0, 0, 0};
    filter_module::medianFilter(spike.data(), 3, 3);
    EXPECT_EQ(spike, Image(9, 0));

    for (const auto& s : {std::pair<int, int>{2, 5}, {5, 2}, {1, 1}, {0, 0}}) {
        Image thin = RandomImage(s.first, s.second, 3, 0, 1000);
        const Image before = thin;
        filter_module::medianFilter(thin.data(), s.first, s.second);
        EXPECT_EQ(thin, before);
    }
}

TEST(MedianFilter, MatchesDirectFormOnRandomImages) {
    const int sizes[][2] = {{3, 3}, {4, 7}, {7, 4}, {31, 17}, {64, 48}};
    unsigned seed = 5;
    for (const auto& s : sizes) {
        Image img = RandomImage(s[0], s[1], seed++, 0, 20);
        const Image want = SlidingMedianDirect(img, s[0], s[1]);
        filter_module::medianFilter(img.data(), s[0], s[1]);
        EXPECT_EQ(img, want) << s[0] << " x " << s[1];
    }
}

// ---- medianFilter2 and meanFilter ----------------------------------------------

struct ClippedCase {
    const char* name;
    int width, height;
    Image in;
    Image median;
    Image mean;
};

TEST(ClippedFilters, InPlaceOrderAndBorderWindows) {
    const ClippedCase cases[] = {
        // Median: upper of the two middle values, then 20, 20 window.
        // Mean: 15, then (15 + 20) / 2 = 17.
        {"one row of two", 2, 1, {10, 20}, {20, 20}, {15, 17}},
        // Median of (1, 1) reads the new 30 of (0, 1): 30 30 20 -> 30.
        // Mean: 20, then (20 + 30 + 20) / 3 = 23, then (23 + 20 + 5) / 3 = 16,
        // then (16 + 5) / 2 = 10.
        {"one row of four", 4, 1, {10, 30, 20, 5}, {30, 30, 20, 20}, {20, 23, 16, 10}},
        {"one pixel", 1, 1, {77}, {77}, {77}},
        // Corner window of 4, edge windows of 6, all read in their current state.
        // Median (0,0): 1 2 4 5 -> index 2 = 4; (0,1): 4 2 3 4 5 6 -> 4;
        // (0,2): 4 3 5 6 -> 5; (1,0): 4 4 4 5 7 8 -> 5; (1,1): 4 4 5 5 5 6 7 8 9 -> 5;
        // (1,2): 4 5 5 6 8 9 -> 6; (2,0): 5 5 7 8 -> 7; (2,1): 5 5 6 7 8 9 -> 7;
        // (2,2): 5 6 7 9 -> 7.
        // Mean (0,0): 12/4 = 3; (0,1): (3+2+3+4+5+6)/6 = 3; (0,2): (3+3+5+6)/4 = 4;
        // (1,0): (3+3+4+5+7+8)/6 = 5; (1,1): (3+3+4+5+5+6+7+8+9)/9 = 5;
        // (1,2): (3+4+5+6+8+9)/6 = 5; (2,0): (5+5+7+8)/4 = 6;
        // (2,1): (5+5+5+6+8+9)/6 = 6; (2,2): (5+5+6+9)/4 = 6.
        {"3 x 3", 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {4, 4, 5, 5, 5, 6, 7, 7, 7},
         {3, 3, 4, 5, 5, 5, 6, 6, 6}},
    };
    for (const auto& c : cases) {
        Image med = c.in;
        filter_module::medianFilter2(med.data(), c.width, c.height);
        EXPECT_EQ(med, c.median) << c.name;
        Image mean = c.in;
        filter_module::meanFilter(mean.data(), c.width, c.height);
        EXPECT_EQ(mean, c.mean) << c.name;
    }
}

TEST(ClippedFilters, MeanSumDoesNotWrapAtSixteenBits) {
    Image img(5 * 4, 65535);
    filter_module::meanFilter(img.data(), 5, 4);
    EXPECT_EQ(img, Image(5 * 4, 65535));
}

TEST(ClippedFilters, EmptySizesDoNothing) {
    Image img = {1, 2, 3};
    filter_module::medianFilter2(img.data(), 0, 3);
    filter_module::meanFilter(img.data(), 3, 0);
    filter_module::medianFilter2(img.data(), -3, 1);
    filter_module::meanFilter(img.data(), 1, -3);
    EXPECT_EQ(img, (Image{1, 2, 3}));
}

// ---- PixelFilter -------------------------------------------------------------

// A 5 x 5 image with a hole at its centre, neighbours given by offset.
struct HoleCase {
    const char* name;
    std::vector<std::pair<std::pair<int, int>, unsigned short>> neighbours;  // (dy, dx) -> v
    int inner, outer;
    unsigned short fill;
};

TEST(PixelFilter, FillsHoleByThresholdsAndFrequency) {
    const HoleCase cases[] = {
        {"three inner", {{{-1, -1}, 1000}, {{-1, 0}, 1000}, {{0, 1}, 1000}}, 3, 8, 1000},
        {"two inner below threshold", {{{-1, -1}, 1000}, {{1, 1}, 1000}}, 3, 8, 0},
        {"two inner, seven outer",
         {{{-1, 0}, 900}, {{1, 0}, 900}, {{-2, -2}, 800}, {{-2, 0}, 800}, {{-2, 2}, 800},
          {{0, -2}, 800}, {{0, 2}, 800}, {{2, -2}, 800}, {{2, 2}, 800}},
         3, 8, 0},
        {"eight outer reach the outer threshold",
         {{{-2, -2}, 800}, {{-2, 0}, 800}, {{-2, 2}, 800}, {{0, -2}, 700}, {{0, 2}, 700},
          {{2, -2}, 700}, {{2, 0}, 800}, {{2, 2}, 700}},
         3, 8, 800},
        // Visiting order 1000, 1200, 1200, 1000: a tie, the first entered wins.
        {"tie goes to first entered",
         {{{-1, -1}, 1000}, {{-1, 1}, 1200}, {{0, -1}, 1200}, {{1, 0}, 1000}}, 3, 8, 1000},
        // Later values outnumber the first one.
        {"most frequent wins",
         {{{-1, -1}, 1000}, {{-1, 1}, 1200}, {{0, -1}, 1200}, {{1, 0}, 1300}}, 3, 8, 1200},
        {"zero thresholds, empty table", {}, 0, 0, 0},
        {"zero inner threshold", {{{-2, 1}, 555}}, 0, 8, 555},
    };
    for (const auto& c : cases) {
        Image img(25, 0);
        for (const auto& n : c.neighbours)
            img[(2 + n.first.first) * 5 + 2 + n.first.second] = n.second;
        Image expected = img;
        expected[12] = c.fill;
        // Holes other than the centre may fill too; compare the centre and
        // that no valid pixel changed.
        filter_module::PixelFilter(img.data(), 5, 5, c.inner, c.outer);
        EXPECT_EQ(img[12], c.fill) << c.name;
        for (int i = 0; i < 25; ++i)
            if (expected[i] != 0) {
                EXPECT_EQ(img[i], expected[i]) << c.name << " pixel " << i;
            }
    }
}

TEST(PixelFilter, FilledHolesDoNotFeedOtherHoles) {
    // One row: 500 0 0 0. With inner threshold 1, pixel 1 fills from 500;
    // pixel 2's only valid inner neighbour would be that new value, but the
    // input still holds 0 there; its outer neighbour 500 (offset -2) is below
    // the outer threshold 2.
    Image img = {500, 0, 0, 0};
    filter_module::PixelFilter(img.data(), 4, 1, 1, 2);
    EXPECT_EQ(img, (Image{500, 500, 0, 0}));
}

TEST(PixelFilter, CornerHoleSeesOnlyInsideNeighbours) {
    // Corner (0, 0) of a 3 x 3 image has three inner and five outer
    // positions inside the image.
    Image img(9, 40);
    img[0] = 0;
    filter_module::PixelFilter(img.data(), 3, 3, 4, 6);
    EXPECT_EQ(img[0], 0);  // 3 inner < 4, 5 outer < 6
    filter_module::PixelFilter(img.data(), 3, 3, 3, 6);
    EXPECT_EQ(img[0], 40);
}

TEST(PixelFilter, SizesAreCheckedBeforeWriting) {
    Image img = {0, 7, 7, 7};
    EXPECT_THROW(filter_module::PixelFilter(img.data(), -2, 2, 1, 1), std::bad_array_new_length);
    EXPECT_THROW(filter_module::PixelFilter(img.data(), 1 << 20, 1 << 20, 1, 1),
                 std::bad_array_new_length);
    filter_module::PixelFilter(img.data(), 0, 2, 1, 1);
    EXPECT_EQ(img, (Image{0, 7, 7, 7}));
}

// ---- bilinearInterpolation -------------------------------------------------

struct SampleCase {
    float x, y;
    float expected;
};

TEST(BilinearInterpolation, SamplesBetweenPixels) {
    // Row length 4 with a 3 x 2 image in its first three columns; column 3
    // holds a marker that in-range samples must never touch.
    const Image img = {0, 100, 200, 60000,  //
                       40, 140, 260, 60000};
    const SampleCase cases[] = {
        {1.5f, 0.0f, 150.0f},
        {1.0f, 0.0f, 100.0f},
        {2.0f, 1.0f, 260.0f},
        {0.0f, 0.5f, 20.0f},
        // top 0 + 100 * 0.25 = 25, bottom 40 + 100 * 0.25 = 65, 25 + 40 * 0.75 = 55
        {0.25f, 0.75f, 55.0f},
        // top 100 + 100 * 0.5 = 150, bottom 140 + 120 * 0.5 = 200, 150 + 50 * 0.5
        {1.5f, 0.5f, 175.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(filter_module::bilinearInterpolation(img.data(), c.x, c.y, 4), c.expected)
            << c.x << ", " << c.y;
    }
}

}  // namespace

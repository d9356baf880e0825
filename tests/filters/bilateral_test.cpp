// The fixed 9 x 9 bilateral filter with its building blocks, and the
// disc-window bilateral filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "filters/bilateral_detail.h"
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

// ---- building blocks --------------------------------------------------------

struct GuassCase {
    const char* name;
    std::vector<unsigned short> values;
    std::vector<double> weights;
    unsigned short sum;
};

TEST(GetGuassNum, TruncatesAfterEveryStep) {
    const GuassCase cases[] = {
        {"5.5 -> 5, then 9.5 -> 9", {10, 10}, {0.55, 0.45}, 9},
        {"exact", {100, 300}, {0.25, 0.75}, 250},
        {"low 16 bits kept", {65535, 1}, {1.0, 1.0}, 0},
        {"empty", {}, {}, 0},
    };
    for (const auto& c : cases) {
        auto values = c.values;
        auto weights = c.weights;
        EXPECT_EQ(filter_module::GetGuassNum(values.data(), weights.data(),
                                             static_cast<int>(values.size())),
                  c.sum)
            << c.name;
    }
    unsigned short v = 7;
    double w = 1.0;
    EXPECT_EQ(filter_module::GetGuassNum(&v, &w, -3), 0);
}

TEST(GetWindowArray, CopiesRowsOfTheGivenPlane) {
    // Two planes of 5 x 4; plane 1 holds 100 + index.
    const int width = 5, planeSize = 20;
    Image src(2 * planeSize);
    for (int i = 0; i < 2 * planeSize; ++i) src[i] = static_cast<unsigned short>(i < planeSize ? i : 100 + i - planeSize);
    // Window of 3 rows by 5 columns centred on row 2, column 2 of plane 1.
    Image window(15, 0);
    filter_module::GetWindowArray(2, 2, 1, src.data(), window.data(), 3, 5, width, planeSize);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(window[r * 5 + c], 100 + (1 + r) * width + c) << r << "," << c;
}

TEST(BilateralBlocks, EvenWindowsStayInsideTheirBuffers) {
    // A window of 2 x 2 starts one row and one column before the centre and
    // fills exactly 4 entries; the entries after it are sentinels.
    Image src = {1, 2, 3,  //
                 4, 5, 6,  //
                 7, 8, 9};
    Image window(6, 0xBEEF);
    filter_module::GetWindowArray(1, 1, 0, src.data(), window.data(), 2, 2, 3, 9);
    EXPECT_EQ(window, (Image{1, 2, 4, 5, 0xBEEF, 0xBEEF}));

    double spatial[4] = {0.25, 0.25, 0.25, 0.25};
    double kernel[6] = {0, 0, 0, 0, -7.0, -7.0};
    filter_module::GetFinalKernal(src.data(), 2, 2, spatial, kernel, 1, 1, 0, 3, 9);
    double total = 0.0;
    for (int k = 0; k < 4; ++k) total += kernel[k];
    EXPECT_NEAR(total, 1.0, 1e-15);
    EXPECT_GT(kernel[3], kernel[0]);  // the centre (5) has difference 0
    EXPECT_EQ(kernel[4], -7.0);
    EXPECT_EQ(kernel[5], -7.0);
}

TEST(GetFinalKernal, RangeTimesSpatialNormalised) {
    // 3 wide by 1 high window: centre 1000, neighbours 1040 and 1000.
    Image src = {1040, 1000, 1000};
    double spatial[3] = {0.25, 0.5, 0.25};
    double kernel[3] = {};
    filter_module::GetFinalKernal(src.data(), 3, 1, spatial, kernel, 0, 1, 0, 3, 3);
    const double e = std::exp(-1600.0 / 3200.0);  // range weight of d = 40
    const double raw[3] = {e * 0.25, 0.5, 0.25};
    const double total = raw[0] + raw[1] + raw[2];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(kernel[k], raw[k] / total, 1e-15) << k;
}

TEST(GetFinalKernal, HugeDifferencesWeighZeroWithoutOverflow) {
    // d = 65535 and d = 46341 have squares beyond 2^31 - 1.
    Image src = {0, 65535, 46341};
    double spatial[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    double kernel[3] = {};
    filter_module::GetFinalKernal(src.data(), 3, 1, spatial, kernel, 0, 1, 0, 3, 3);
    EXPECT_EQ(kernel[0], 0.0);
    EXPECT_EQ(kernel[1], 1.0);
    EXPECT_EQ(kernel[2], 0.0);
}

// ---- BilateralFiter --------------------------------------------------------------

TEST(BilateralFiter, SmallImagesAndBorderUnchanged) {
    for (const auto& s : {std::pair<int, int>{8, 20}, {20, 8}, {1, 1}, {0, 0}}) {
        Image img = RandomImage(s.first, s.second, 1, 0, 3000);
        const Image before = img;
        filter_module::BilateralFiter(img.data(), s.first, s.second);
        EXPECT_EQ(img, before) << s.first << " x " << s.second;
    }
    // 9 x 9: only the centre may change.
    Image img = RandomImage(9, 9, 2, 1000, 1100);
    const Image before = img;
    filter_module::BilateralFiter(img.data(), 9, 9);
    for (int i = 0; i < 81; ++i)
        if (i != 40) {
            EXPECT_EQ(img[i], before[i]) << i;
        }
}

TEST(BilateralFiter, ConstantImageLosesUnderOnePerStep) {
    const int width = 16, height = 12;
    Image img(width * height, 5000);
    filter_module::BilateralFiter(img.data(), width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned short v = img[y * width + x];
            const bool border = y < 4 || y >= height - 4 || x < 4 || x >= width - 4;
            if (border) {
                EXPECT_EQ(v, 5000);
            } else {
                EXPECT_LE(v, 5000);
                EXPECT_GE(v, 5000 - 80);
                EXPECT_LT(v, 5000);  // 81 truncations cannot all be exact
            }
        }
    }
}

TEST(BilateralFiter, StepEdgeIsPreserved) {
    // A 400 mm step: range weights across it are exp(-50), so each side keeps
    // its own level (minus the truncation loss).
    const int width = 20, height = 12;
    Image img(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img[y * width + x] = x < 10 ? 1000 : 1400;
    filter_module::BilateralFiter(img.data(), width, height);
    for (int y = 4; y < height - 4; ++y) {
        EXPECT_GE(img[y * width + 9], 1000 - 81);
        EXPECT_LE(img[y * width + 9], 1000);
        EXPECT_GE(img[y * width + 10], 1400 - 81);
        EXPECT_LE(img[y * width + 10], 1400);
    }
}

TEST(BilateralFiter, BadSizesThrowBeforeWriting) {
    Image img(16, 7);
    EXPECT_THROW(filter_module::BilateralFiter(img.data(), -9, 9), std::bad_array_new_length);
    EXPECT_THROW(filter_module::BilateralFiter(img.data(), 1 << 16, 1 << 16),
                 std::bad_array_new_length);
    EXPECT_EQ(img, Image(16, 7));
}

// ---- Bilateral_Filter -------------------------------------------------------------

// Disc-window Gaussian mean with replicated border and range weight 1,
// computed independently of the library's tables.
double GaussianMean(const Image& img, int width, int height, int y, int x, int radius,
                    double sigma) {
    double ws = 0, vs = 0;
    for (int i = -radius; i <= radius; ++i)
        for (int j = -radius; j <= radius; ++j) {
            if (i * i + j * j > radius * radius) continue;
            const int ny = std::clamp(y + i, 0, height - 1);
            const int nx = std::clamp(x + j, 0, width - 1);
            const double w = std::exp(-(i * i + j * j) / (2 * sigma * sigma));
            ws += w;
            vs += w * img[ny * width + nx];
        }
    return vs / ws;
}

TEST(Bilateral_Filter, HugeRangeSigmaIsAGaussianMean) {
    const int sizes[][2] = {{1, 1}, {3, 1}, {7, 5}, {23, 17}};
    unsigned seed = 3;
    for (const auto& s : sizes) {
        for (int radius : {1, 2, 4}) {
            const Image in = RandomImage(s[0], s[1], seed++, 0, 3000);
            Image out = in;
            filter_module::Bilateral_Filter(out.data(), radius, 1.5, 1e150, s[0], s[1]);
            for (int y = 0; y < s[1]; ++y)
                for (int x = 0; x < s[0]; ++x) {
                    const double m = GaussianMean(in, s[0], s[1], y, x, radius, 1.5);
                    // Truncated quotient: within one of the floor of the mean.
                    EXPECT_NEAR(out[y * s[0] + x], std::floor(m), 1.0)
                        << s[0] << "x" << s[1] << " r" << radius << " at " << x << "," << y;
                }
        }
    }
}

TEST(Bilateral_Filter, DiscWindowAndReplicatedCorner) {
    // Sigmas of 1e150 make every weight exactly 1, so the result is
    // the truncated plain mean of the disc.
    const int width = 3, height = 3;
    const Image in = {10, 20, 40,  //
                      80, 160, 320,  //
                      640, 1280, 2560};
    Image out = in;
    filter_module::Bilateral_Filter(out.data(), 1, 1e150, 1e150, width, height);
    // Centre: itself and its four direct neighbours, no diagonals.
    EXPECT_EQ(out[4], (160 + 20 + 80 + 320 + 1280) / 5);
    // Corner (0, 0): itself three times (twice clamped) and its two inside
    // neighbours: (3 * 10 + 20 + 80) / 5 = 26.
    EXPECT_EQ(out[0], (3 * 10 + 20 + 80) / 5);
    // Edge (0, 1): itself twice (above clamped), left, right and below.
    EXPECT_EQ(out[1], (2 * 20 + 10 + 40 + 160) / 5);
}

TEST(Bilateral_Filter, RadiusZeroAndNegative) {
    const Image in = RandomImage(6, 5, 9, 0, 65535);
    Image same = in;
    filter_module::Bilateral_Filter(same.data(), 0, 2.0, 30.0, 6, 5);
    EXPECT_EQ(same, in);
    Image zeroed = in;
    filter_module::Bilateral_Filter(zeroed.data(), -1, 2.0, 30.0, 6, 5);
    EXPECT_EQ(zeroed, Image(30, 0));
}

TEST(Bilateral_Filter, DifferencesBeyondTheRangeTableWeighZero) {
    // One row 0, 7499, 0 and 0, 7500, 0 with huge sigmas: 7499 still
    // contributes, 7500 lies past the table and does not.
    Image a = {0, 7499, 0};
    filter_module::Bilateral_Filter(a.data(), 1, 1e150, 1e150, 3, 1);
    EXPECT_EQ(a[0], 7499 / 5);  // itself three times, its right neighbour, itself again
    Image b = {0, 7500, 0};
    filter_module::Bilateral_Filter(b.data(), 1, 1e150, 1e150, 3, 1);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 7500);  // both neighbours are 7500 away
    EXPECT_EQ(b[2], 0);
}

TEST(Bilateral_Filter, BadSizesThrowBeforeWriting) {
    Image img(16, 7);
    EXPECT_THROW(filter_module::Bilateral_Filter(img.data(), 1, 1, 1, -4, 4),
                 std::bad_array_new_length);
    EXPECT_THROW(filter_module::Bilateral_Filter(img.data(), 1 << 20, 1, 1, 4, 4),
                 std::bad_array_new_length);
    filter_module::Bilateral_Filter(img.data(), 2, 1, 1, 0, 4);
    EXPECT_EQ(img, Image(16, 7));
}

// ---- fast paths against the straight per-pixel forms ------------------------------

TEST(BilateralFast, RangeTableHoldsTheExactWeightOfEveryDifference) {
    const zebapi::detail::RangeTable table = zebapi::detail::FixedRangeTable();
    ASSERT_EQ(table.values.size(), static_cast<std::size_t>(table.cutoff) + 1);
    EXPECT_EQ(table.values[static_cast<std::size_t>(table.cutoff)], 0.0);
    for (int d = 0; d <= 65535; ++d) {
        const double want = zebapi::detail::FixedRangeWeight(d);
        const double got = table.values[static_cast<std::size_t>(std::min(d, table.cutoff))];
        ASSERT_EQ(got, want) << "difference " << d;  // exact, bit for bit
    }
}

TEST(BilateralFast, FixedFilterMatchesReferenceBitForBit) {
    const int sizes[][2] = {{9, 9}, {10, 13}, {17, 9}, {33, 21}, {64, 48}, {101, 37}};
    unsigned seed = 100;
    for (const auto& s : sizes) {
        for (const auto& range : {std::pair<int, int>{1000, 1060}, {1000, 5000}, {0, 65535}}) {
            Image img = RandomImage(s[0], s[1], seed++, range.first, range.second);
            Image ref = img;
            filter_module::BilateralFiter(img.data(), s[0], s[1]);
            zebapi::detail::BilateralFiterReference(ref.data(), s[0], s[1]);
            EXPECT_EQ(img, ref) << s[0] << " x " << s[1] << " values up to " << range.second;
        }
    }
}

TEST(BilateralFast, DiscFilterMatchesReferenceBitForBit) {
    struct Params {
        int radius;
        double sigmaSpatial, sigmaRange;
    };
    const Params params[] = {{1, 1.0, 20.0}, {2, 1.5, 50.0}, {3, 2.0, 400.0}, {5, 3.0, 30.0}};
    const int sizes[][2] = {{1, 1}, {2, 7}, {7, 2}, {13, 11}, {65, 33}};
    unsigned seed = 200;
    for (const auto& s : sizes) {
        for (const auto& p : params) {
            // Differences beyond the 7500-entry range table occur either way.
            Image img = RandomImage(s[0], s[1], seed++, 0, p.radius % 2 ? 9000 : 65535);
            Image ref = img;
            filter_module::Bilateral_Filter(img.data(), p.radius, p.sigmaSpatial, p.sigmaRange,
                                            s[0], s[1]);
            zebapi::detail::BilateralFilterReference(ref.data(), p.radius, p.sigmaSpatial,
                                                     p.sigmaRange, s[0], s[1]);
            EXPECT_EQ(img, ref) << s[0] << " x " << s[1] << " r " << p.radius;
        }
    }
}

}  // namespace

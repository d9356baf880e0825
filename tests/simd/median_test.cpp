// The exact 3 x 3 and 5 x 5 medians against cv::medianBlur, the per-pixel
// reference, and the zero-one principle for their networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>
#include <vector>

#include "simd/median.h"
#include "simd/median_kernel.h"
#include "support/guarded_bytes.h"
#include "support/path_tests.h"

namespace zebapi {
namespace detail {
namespace {

using zebtest::GuardedBytes;

// A comparator network sorts (selects) every input iff it does so for every
// input of zeros and ones; enumerate those.
TEST(MedianNetworks, ColumnSortsSortEveryZeroOneInput) {
    // The low five bits of the counter are the samples, so 32 rounds cover every zero-one column
    // of five. The first eight rounds also cover every column of three.
    for (int bits = 0; bits < 32; ++bits) {
        std::uint16_t v5[5], want[5];
        for (int i = 0; i < 5; ++i) want[i] = v5[i] = (bits >> i) & 1;
        SortColumn5<ScalarMedianOps>(v5);
        std::sort(want, want + 5);
        EXPECT_TRUE(std::equal(v5, v5 + 5, want)) << bits;
        if (bits < 8) {
            std::uint16_t v3[3];
            for (int i = 0; i < 3; ++i) v3[i] = (bits >> i) & 1;
            std::uint16_t w3[3] = {v3[0], v3[1], v3[2]};
            SortColumn3<ScalarMedianOps>(v3);
            std::sort(w3, w3 + 3);
            EXPECT_TRUE(std::equal(v3, v3 + 3, w3)) << bits;
        }
    }
}

// Every zero-one window whose columns are sorted: column c holds zeros[c]
// zeros then ones; the median is 1 iff at most half the samples are 0.
template <int K>
void CheckSelection() {
    // zeros is a counter with K digits, each running from 0 to K. It visits (K + 1)^K windows: 64
    // for K = 3 and 7776 for K = 5.
    int zeros[K] = {};
    for (;;) {
        std::uint16_t c[K * K];
        int total = 0;
        for (int col = 0; col < K; ++col) {
            total += zeros[col];
            for (int k = 0; k < K; ++k) c[col * K + k] = k >= zeros[col] ? 1 : 0;
        }
        // K * K / 2 rounds down, to 4 for K = 3. Four zeros leave five ones and a median of 1; a
        // fifth zero turns it to 0.
        const std::uint16_t want = total <= K * K / 2 ? 1 : 0;
        std::uint16_t got;
        if constexpr (K == 3) got = Median9OfSortedColumns<ScalarMedianOps>(c);
        else got = Median25OfSortedColumns<ScalarMedianOps>(c);
        ASSERT_EQ(got, want) << "total zeros " << total;
        // Adds one to the first digit; a digit that passes K returns to 0 and carries into the
        // next. When the carry leaves the last digit, every window has been seen.
        int i = 0;
        while (i < K && ++zeros[i] > K) zeros[i++] = 0;
        if (i == K) break;
    }
}

// A failed ASSERT_EQ inside CheckSelection returns from that helper only, so the 5 x 5 check still
// runs after a 3 x 3 failure.
TEST(MedianNetworks, SelectionGivesTheMedianOfEverySortedColumnZeroOneWindow) {
    CheckSelection<3>();
    CheckSelection<5>();
}

// 64 zero-one inputs side by side: bit b of every value belongs to input b.
struct BitSliceOps {
    using V = std::uint64_t;
    // On single bits AND is the minimum and OR the maximum, so one comparator works on all 64
    // inputs at once with no carry between them.
    static V Min(V a, V b) { return a & b; }
    static V Max(V a, V b) { return a | b; }
};

// Every one of the 2^25 zero-one 5 x 5 windows, through both forms of the
// 5 x 5 median: sorted columns of five, and the shared-rows form used for two
// output rows at once (own row on top; the bottom case is the same networks).
// Window n holds bit (5 * row + col) of n; its median is 1 iff it has at
// least 13 ones.
TEST(MedianNetworks, FiveByFiveMedianOfEveryZeroOneWindow) {
    // Bit b of pattern i equals bit i of the number b. Input 5 (binary 101), for example, has its
    // bit set in patterns 0 and 2 and clear in the others.
    constexpr std::uint64_t kLowPatterns[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                               0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
    // Each step covers 64 consecutive windows, which makes 2^19 steps. The low six bits of base
    // stay zero, so base + b just fills them with b.
    for (std::uint32_t base = 0; base < (1u << 25); base += 64) {
        std::uint64_t bit[25];
        // Samples 0 to 5 differ between the 64 windows and come from the patterns. Samples 6 to 24
        // are the same in all of them, so their bit is spread over the whole word.
        for (int i = 0; i < 25; ++i) bit[i] = i < 6 ? kLowPatterns[i] : ((base >> i) & 1 ? ~0ull : 0ull);
        std::uint64_t want = 0;
        for (int b = 0; b < 64; ++b)
            if (__builtin_popcount(base + b) >= 13) want |= 1ull << b;
        std::uint64_t cols[25];
        for (int col = 0; col < 5; ++col) {
            std::uint64_t v[5];
            for (int r = 0; r < 5; ++r) v[r] = bit[5 * r + col];
            SortColumn5<BitSliceOps>(v);
            for (int r = 0; r < 5; ++r) cols[col * 5 + r] = v[r];
        }
        ASSERT_EQ(Median25OfSortedColumns<BitSliceOps>(cols), want) << "windows from " << base;
        // The shared-rows form sorts only rows 1 to 4 of each column; row 0 is kept apart as the
        // output row's own.
        std::uint64_t shared[20];
        for (int col = 0; col < 5; ++col) {
            std::uint64_t v[4];
            for (int r = 0; r < 4; ++r) v[r] = bit[5 * (r + 1) + col];
            SortColumn4<BitSliceOps>(v);
            for (int r = 0; r < 4; ++r) shared[col * 4 + r] = v[r];
        }
        // The median is the 13th smallest of 25. With 0 to 5 own samples below it, a shared sample
        // can be the median only at rank 8 to 13 of the 20, hence six candidates. Dropping seven
        // from each end leaves 11 values with the same median.
        std::uint64_t ranks[6];
        Select6Of20<BitSliceOps>(shared, ranks);
        const std::uint64_t own[5] = {bit[0], bit[1], bit[2], bit[3], bit[4]};
        ASSERT_EQ(Median11<BitSliceOps>(ranks, own), want) << "windows from " << base;
    }
}

struct MedianCase {
    int width, height;
    int maxValue;  // samples drawn from 0 .. maxValue
};

class MedianVsOpenCv : public ::testing::TestWithParam<std::tuple<MedianCase, KernelPath>> {};

// For checks that bring their own images and vary only in the kernel path.
class MedianPaths : public zebtest::PathTest {};

cv::Mat RandomImage(int w, int h, int maxValue, unsigned seed) {
    cv::Mat m(h, w, CV_16UC1);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, maxValue);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(d(rng));
    return m;
}

// Streamed into the assertions, so this scan runs only once a comparison has failed. Both images
// must have the same size, since only a's bounds are used.
std::string Where(const cv::Mat& a, const cv::Mat& b) {
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<std::uint16_t>(y, x) != b.at<std::uint16_t>(y, x))
                return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                       std::to_string(a.at<std::uint16_t>(y, x)) + " vs " +
                       std::to_string(b.at<std::uint16_t>(y, x));
    return "equal";
}

TEST_P(MedianVsOpenCv, EqualsMedianBlur) {
    const MedianCase c = std::get<0>(GetParam());
    const KernelPath path = std::get<1>(GetParam());
    // The seed depends on the size, so each path filters the same image for a given case.
    const cv::Mat src = RandomImage(c.width, c.height, c.maxValue, c.width * 7919u + c.height);
    for (int aperture : {3, 5}) {
        cv::Mat want;
        cv::medianBlur(src, want, aperture);
        // The reference takes no path, so checking it once, with the baseline, is enough. The
        // limit of 40000 pixels keeps it off the 640 x 480 and larger images.
        const bool small = c.width * c.height <= 200 * 200;
        if (small && path == KernelPath::kBaseline) {
            cv::Mat ref(src.size(), CV_16UC1);
            // step1() gives the stride in 16-bit samples, the unit of the pointers, where step
            // would give bytes.
            MedianBlurU16Reference(src.ptr<std::uint16_t>(), src.step1(), ref.ptr<std::uint16_t>(),
                                   ref.step1(), c.width, c.height, aperture);
            ASSERT_EQ(cv::norm(ref, want, cv::NORM_INF), 0) << "reference, aperture " << aperture << ": "
                                                            << Where(ref, want);
        }
        // Prefilled so that a pixel the kernel never writes shows up as a difference instead of
        // passing on leftover memory.
        cv::Mat got(src.size(), CV_16UC1, cv::Scalar(12345));
        MedianBlurU16(src.ptr<std::uint16_t>(), src.step1(), got.ptr<std::uint16_t>(), got.step1(), c.width,
                      c.height, aperture, path);
        ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "aperture " << aperture << ": " << Where(got, want);
        // With source and destination the same, a filtered row overwrites samples that the windows
        // of later rows still need, so the kernel has to keep the originals.
        cv::Mat inPlace = src.clone();
        MedianBlurU16(inPlace.ptr<std::uint16_t>(), inPlace.step1(), inPlace.ptr<std::uint16_t>(), inPlace.step1(),
                      c.width, c.height, aperture, path);
        ASSERT_EQ(cv::norm(inPlace, want, cv::NORM_INF), 0)
            << "in place, aperture " << aperture << ": " << Where(inPlace, want);
    }
}

std::vector<MedianCase> MedianCases() {
    std::vector<MedianCase> cases;
    // Images narrower or lower than the aperture, where a window can run over opposite edges at
    // once.
    for (int w = 1; w <= 9; ++w)
        for (int h : {1, 2, 3, 4, 5, 9}) cases.push_back({w, h, 65535});
    // Widths below, at and above multiples of 16, so that rows end in tails of different lengths
    // after whole vector blocks.
    for (int w : {15, 16, 17, 18, 20, 21, 31, 33, 47, 100}) cases.push_back({w, 7, 65535});
    cases.push_back({101, 37, 3});      // many ties
    cases.push_back({77, 45, 1});       // zeros and ones only
    cases.push_back({640, 480, 65535});
    cases.push_back({640, 480, 1023});
    cases.push_back({1920, 1080, 65535});
    cases.push_back({1919, 1081, 8000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, MedianVsOpenCv,
                         ::testing::Combine(::testing::ValuesIn(MedianCases()),
                                            ::testing::ValuesIn(zebtest::AvailablePaths())),
                         [](const ::testing::TestParamInfo<std::tuple<MedianCase, KernelPath>>& i) {
                             // Test names must be unique within the suite. The maximum value is
                             // part of the name because 640 x 480 occurs with both 65535 and 1023.
                             const MedianCase& c = std::get<0>(i.param);
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_max" +
                                    std::to_string(c.maxValue) + "_" + zebtest::PathName(std::get<1>(i.param));
                         });

// A region of a larger image: strides larger than the width, and nothing
// outside the region is read into the result or written.
TEST_P(MedianPaths, StridedRegionLeavesTheRestUntouched) {
    const cv::Mat big = RandomImage(64, 40, 65535, 5);
    const cv::Rect roi(3, 2, 37, 31);
    for (int aperture : {3, 5}) {
        cv::Mat want;
        // The clone cuts the region out of its surroundings, so the expected border comes from the
        // region's own edge samples.
        cv::medianBlur(big(roi).clone(), want, aperture);
        cv::Mat out(40, 64, CV_16UC1, cv::Scalar(777));
        cv::Mat region = out(roi);
        // Rows are 64 samples apart but only 37 are filtered, so mixing up stride and width would
        // shift every row after the first.
        MedianBlurU16(big(roi).ptr<std::uint16_t>(), big.step1(), region.ptr<std::uint16_t>(), out.step1(),
                      roi.width, roi.height, aperture, Path());
        ASSERT_EQ(cv::norm(region, want, cv::NORM_INF), 0) << "aperture " << aperture;
        // The mask is 255 outside the region and 0 inside, so only changes to the surrounding 777s
        // are counted.
        cv::Mat mask(out.size(), CV_8UC1, cv::Scalar(255));
        mask(roi).setTo(0);
        EXPECT_EQ(cv::countNonZero((out != 777) & mask), 0) << "aperture " << aperture;
    }
}

// Source and destination ending right before an inaccessible page.
TEST_P(MedianPaths, StaysInsideImagesThatEndAtAGuardPage) {
    for (const cv::Size s : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(16, 5), cv::Size(17, 6), cv::Size(33, 9)}) {
        const cv::Mat src = RandomImage(s.width, s.height, 65535, 9);
        // Two bytes per sample and no row padding: 17 x 6 takes 204 bytes. The stride passed below
        // equals the width, so the last sample of the last row lies right at the end.
        const std::size_t bytes = src.total() * 2;
        GuardedBytes in(bytes);
        in.Fill(src.ptr());
        for (int aperture : {3, 5}) {
            cv::Mat want;
            cv::medianBlur(src, want, aperture);
            GuardedBytes out(bytes);
            MedianBlurU16(reinterpret_cast<const std::uint16_t*>(in.data()), s.width,
                          reinterpret_cast<std::uint16_t*>(out.data()), s.width, s.width, s.height, aperture, Path());
            EXPECT_EQ(std::memcmp(out.data(), want.ptr(), bytes), 0) << s << ", aperture " << aperture;
        }
    }
}

TEST_P(MedianPaths, EmptyOrUnsupportedCallsWriteNothing) {
    std::uint16_t buf[4] = {1, 2, 3, 4};
    const std::uint16_t src[4] = {9, 9, 9, 9};
    // One bad argument per call: zero width, then negative height, then an aperture other than 3
    // or 5.
    MedianBlurU16(src, 2, buf, 2, 0, 2, 3, Path());
    MedianBlurU16(src, 2, buf, 2, 2, -1, 5, Path());
    MedianBlurU16(src, 2, buf, 2, 2, 2, 7, Path());
    // The source holds only 9s and every entry of buf is smaller, so writing any filtered sample
    // would raise the sum above 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(buf[0] + buf[1] + buf[2] + buf[3], 10);
}

ZEB_INSTANTIATE_ON_EVERY_PATH(MedianPaths);

}  // namespace
}  // namespace detail
}  // namespace zebapi

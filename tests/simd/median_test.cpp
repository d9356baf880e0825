// The exact 3 x 3 and 5 x 5 medians against cv::medianBlur, the per-pixel
// reference, and the zero-one principle for their networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "simd/median.h"
#include "simd/median_kernel.h"
#include "simd_test_support.h"

namespace zebapi {
namespace detail {
namespace {

// A comparator network sorts (selects) every input iff it does so for every
// input of zeros and ones; enumerate those.
TEST(MedianNetworks, ColumnSortsSortEveryZeroOneInput) {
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
    int zeros[K] = {};
    for (;;) {
        std::uint16_t c[K * K];
        int total = 0;
        for (int col = 0; col < K; ++col) {
            total += zeros[col];
            for (int k = 0; k < K; ++k) c[col * K + k] = k >= zeros[col] ? 1 : 0;
        }
        const std::uint16_t want = total <= K * K / 2 ? 1 : 0;
        std::uint16_t got;
        if constexpr (K == 3) got = Median9OfSortedColumns<ScalarMedianOps>(c);
        else got = Median25OfSortedColumns<ScalarMedianOps>(c);
        ASSERT_EQ(got, want) << "total zeros " << total;
        int i = 0;
        while (i < K && ++zeros[i] > K) zeros[i++] = 0;
        if (i == K) break;
    }
}

TEST(MedianNetworks, SelectionGivesTheMedianOfEverySortedColumnZeroOneWindow) {
    CheckSelection<3>();
    CheckSelection<5>();
}

struct MedianCase {
    int width, height;
    int maxValue;  // samples drawn from 0 .. maxValue
};

class MedianVsOpenCv : public ::testing::TestWithParam<MedianCase> {};

cv::Mat RandomImage(int w, int h, int maxValue, unsigned seed) {
    cv::Mat m(h, w, CV_16UC1);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, maxValue);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(d(rng));
    return m;
}

std::string Where(const cv::Mat& a, const cv::Mat& b) {
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<std::uint16_t>(y, x) != b.at<std::uint16_t>(y, x))
                return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                       std::to_string(a.at<std::uint16_t>(y, x)) + " vs " +
                       std::to_string(b.at<std::uint16_t>(y, x));
    return "equal";
}

TEST_P(MedianVsOpenCv, EveryPathEqualsMedianBlur) {
    const MedianCase c = GetParam();
    const cv::Mat src = RandomImage(c.width, c.height, c.maxValue, c.width * 7919u + c.height);
    for (int aperture : {3, 5}) {
        cv::Mat want;
        cv::medianBlur(src, want, aperture);
        const bool small = c.width * c.height <= 200 * 200;
        if (small) {
            cv::Mat ref(src.size(), CV_16UC1);
            MedianBlurReferenceU16(src.ptr<std::uint16_t>(), src.step1(), ref.ptr<std::uint16_t>(),
                                   ref.step1(), c.width, c.height, aperture);
            ASSERT_EQ(cv::norm(ref, want, cv::NORM_INF), 0) << "reference, aperture " << aperture << ": "
                                                            << Where(ref, want);
        }
        for (KernelPath path : AvailablePaths()) {
            cv::Mat got(src.size(), CV_16UC1, cv::Scalar(12345));
            MedianBlurU16(src.ptr<std::uint16_t>(), src.step1(), got.ptr<std::uint16_t>(), got.step1(),
                          c.width, c.height, aperture, path);
            ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0)
                << PathName(path) << ", aperture " << aperture << ": " << Where(got, want);
            cv::Mat inPlace = src.clone();
            MedianBlurU16(inPlace.ptr<std::uint16_t>(), inPlace.step1(), inPlace.ptr<std::uint16_t>(),
                          inPlace.step1(), c.width, c.height, aperture, path);
            ASSERT_EQ(cv::norm(inPlace, want, cv::NORM_INF), 0)
                << PathName(path) << " in place, aperture " << aperture << ": " << Where(inPlace, want);
        }
    }
}

std::vector<MedianCase> MedianCases() {
    std::vector<MedianCase> cases;
    for (int w = 1; w <= 9; ++w)
        for (int h : {1, 2, 3, 4, 5, 9}) cases.push_back({w, h, 65535});
    for (int w : {15, 16, 17, 18, 20, 21, 31, 33, 47, 100}) cases.push_back({w, 7, 65535});
    cases.push_back({101, 37, 3});      // many ties
    cases.push_back({77, 45, 1});       // zeros and ones only
    cases.push_back({640, 480, 65535});
    cases.push_back({640, 480, 1023});
    cases.push_back({1920, 1080, 65535});
    cases.push_back({1919, 1081, 8000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, MedianVsOpenCv, ::testing::ValuesIn(MedianCases()),
                         [](const ::testing::TestParamInfo<MedianCase>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                    "_max" + std::to_string(i.param.maxValue);
                         });

// A region of a larger image: strides larger than the width, and nothing
// outside the region is read into the result or written.
TEST(MedianBlur, StridedRegionLeavesTheRestUntouched) {
    const cv::Mat big = RandomImage(64, 40, 65535, 5);
    const cv::Rect roi(3, 2, 37, 31);
    for (int aperture : {3, 5}) {
        cv::Mat want;
        cv::medianBlur(big(roi).clone(), want, aperture);
        for (KernelPath path : AvailablePaths()) {
            cv::Mat out(40, 64, CV_16UC1, cv::Scalar(777));
            cv::Mat region = out(roi);
            MedianBlurU16(big(roi).ptr<std::uint16_t>(), big.step1(), region.ptr<std::uint16_t>(),
                          out.step1(), roi.width, roi.height, aperture, path);
            ASSERT_EQ(cv::norm(region, want, cv::NORM_INF), 0) << PathName(path);
            cv::Mat mask(out.size(), CV_8UC1, cv::Scalar(255));
            mask(roi).setTo(0);
            EXPECT_EQ(cv::countNonZero((out != 777) & mask), 0) << PathName(path);
        }
    }
}

TEST(MedianBlur, EmptyOrUnsupportedCallsWriteNothing) {
    std::uint16_t buf[4] = {1, 2, 3, 4};
    const std::uint16_t src[4] = {9, 9, 9, 9};
    for (KernelPath path : AvailablePaths()) {
        MedianBlurU16(src, 2, buf, 2, 0, 2, 3, path);
        MedianBlurU16(src, 2, buf, 2, 2, -1, 5, path);
        MedianBlurU16(src, 2, buf, 2, 2, 2, 7, path);
        EXPECT_EQ(buf[0] + buf[1] + buf[2] + buf[3], 10);
    }
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

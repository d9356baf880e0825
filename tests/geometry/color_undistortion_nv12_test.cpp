// The colour undistortion's NV12 conversion (the per-pixel form and the AVX2
// row pairs) against cv::cvtColor(COLOR_YUV2BGR_NV12), over every Y, U, V
// combination and at awkward frame sizes, through the whole-frame
// conversion of the test-support library.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "support/color_kernels.h"
#include "support/guarded_bytes.h"
#include "support/path_tests.h"

namespace zebtest {
namespace {

cv::Mat RandomNv12(int w, int h, unsigned seed) {
    cv::Mat m(h * 3 / 2, w, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

class Nv12Paths : public zebtest::PathTest {};

void ExpectPathEqualsCvtColor(const cv::Mat& nv12, KernelPath path, const std::string& what) {
    const int w = nv12.cols, h = nv12.rows * 2 / 3;
    cv::Mat want;
    cv::cvtColor(nv12, want, cv::COLOR_YUV2BGR_NV12);
    cv::Mat ref(h, w, CV_8UC3, cv::Scalar::all(7));
    Nv12ToBgrReference(nv12.ptr(), w, h, ref.ptr());
    EXPECT_EQ(cv::norm(ref, want, cv::NORM_INF), 0) << "reference, " << what;
    cv::Mat got(h, w, CV_8UC3, cv::Scalar::all(7));
    Nv12ToBgr(nv12.ptr(), w, h, got.ptr(), path);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << what;
}

// A 4096 x 4096 frame in which every (U, V) pair owns 64 chroma blocks whose
// 2 x 2 luma samples run through all 256 Y values: all 2^24 combinations.
TEST_P(Nv12Paths, EveryYuvCombinationEqualsCvtColor) {
    constexpr int kSide = 4096;
    cv::Mat nv12(kSide * 3 / 2, kSide, CV_8UC1);
    for (int by = 0; by < kSide / 2; ++by)
        for (int bx = 0; bx < kSide / 2; ++bx) {
            const int block = by * (kSide / 2) + bx;
            const int uv = block / 64, yBase = 4 * (block % 64);
            nv12.at<uchar>(2 * by, 2 * bx) = static_cast<uchar>(yBase);
            nv12.at<uchar>(2 * by, 2 * bx + 1) = static_cast<uchar>(yBase + 1);
            nv12.at<uchar>(2 * by + 1, 2 * bx) = static_cast<uchar>(yBase + 2);
            nv12.at<uchar>(2 * by + 1, 2 * bx + 1) = static_cast<uchar>(yBase + 3);
            nv12.at<uchar>(kSide + by, 2 * bx) = static_cast<uchar>(uv >> 8);
            nv12.at<uchar>(kSide + by, 2 * bx + 1) = static_cast<uchar>(uv & 255);
        }
    ExpectPathEqualsCvtColor(nv12, Path(), "all combinations");
}

TEST_P(Nv12Paths, AwkwardSizesEqualCvtColor) {
    const cv::Size sizes[] = {{2, 2}, {4, 2}, {14, 6}, {16, 2}, {18, 4}, {30, 10}, {34, 8},
                              {46, 2}, {64, 64}, {322, 242}, {1920, 1080}};
    for (const cv::Size& s : sizes)
        ExpectPathEqualsCvtColor(RandomNv12(s.width, s.height, s.width * 31 + s.height), Path(),
                                 std::to_string(s.width) + "x" + std::to_string(s.height));
}

// A frame ending right before an inaccessible page, converted into an image
// that does too: no vector load or store may pass either end.
TEST_P(Nv12Paths, StaysInsideBuffersThatEndAtAGuardPage) {
    for (const cv::Size s : {cv::Size(16, 2), cv::Size(18, 2), cv::Size(34, 6), cv::Size(1920, 1080)}) {
        const cv::Mat nv12 = RandomNv12(s.width, s.height, 3);
        cv::Mat want;
        cv::cvtColor(nv12, want, cv::COLOR_YUV2BGR_NV12);
        GuardedBytes in(nv12.total());
        in.Fill(nv12.ptr());
        GuardedBytes out(want.total() * 3);
        Nv12ToBgr(in.data(), s.width, s.height, out.data(), Path());
        EXPECT_EQ(std::memcmp(out.data(), want.ptr(), out.size()), 0) << s;
    }
}

// OpenCV rejects odd sizes; the kernel writes nothing for them.
TEST_P(Nv12Paths, OddOrEmptySizesWriteNothing) {
    const cv::Size sizes[] = {{3, 2}, {2, 3}, {17, 9}, {0, 2}, {2, 0}, {-2, 2}};
    std::vector<std::uint8_t> nv12(64 * 64, 100);
    for (const cv::Size& s : sizes) {
        std::vector<std::uint8_t> out(3 * 64 * 64, 9);
        Nv12ToBgr(nv12.data(), s.width, s.height, out.data(), Path());
        Nv12ToBgrReference(nv12.data(), s.width, s.height, out.data());
        EXPECT_EQ(std::count(out.begin(), out.end(), 9), static_cast<long>(out.size())) << s.width << "x" << s.height;
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(Nv12Paths);

}  // namespace
}  // namespace zebtest

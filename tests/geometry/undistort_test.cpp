// Undistort: nearest-neighbour resampling through the forward lens model,
// never sampling the outermost rows and columns, for both lenses and both
// overloads.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::Intrinsics;
using zebapi::ReconstructionImpl;

Intrinsics Lens(float fx, float fy, float cx, float cy, float k1 = 0, float k2 = 0, float p1 = 0,
                float p2 = 0, float k3 = 0) {
    Intrinsics l;
    l.fx = fx;
    l.fy = fy;
    l.cx = cx;
    l.cy = cy;
    l.k1 = k1;
    l.k2 = k2;
    l.p1 = p1;
    l.p2 = p2;
    l.k3 = k3;
    return l;
}

// The lens given to whichever block the flag selects.
zebtest::ImplPtr ImplWithLens(const Intrinsics& lens, bool depthLens) {
    auto impl = zebtest::NewImpl();
    (depthLens ? impl->m_calib.depthIntrinsics : impl->m_calib.colorIntrinsics) = lens;
    return impl;
}

// A source whose every value is distinct and non-zero: value of (row, col, k).
unsigned short SourceValue(int row, int col, int k, int width) {
    return static_cast<unsigned short>(1 + 3 * (row * width + col) + k);
}

enum class Path { kDepthPointer, kColorPointer, kMatDepthFlag, kMatColorFlag };

struct Image {
    int width, height, channels;
    std::vector<int> value;  // source value each output value came from (0 = zero)
};

// Runs one Undistort path on a distinct-valued source and reports, per
// output value, which source value it copied.
Image RunPath(ReconstructionImpl& impl, Path path, int width, int height) {
    const bool depthLens = path == Path::kDepthPointer || path == Path::kMatDepthFlag;
    Image out{width, height, path == Path::kDepthPointer ? 1 : 3, {}};
    const std::size_t n = static_cast<std::size_t>(width) * height * out.channels;
    if (path == Path::kDepthPointer || path == Path::kColorPointer) {
        std::vector<unsigned short> src(n), dst(n, 0xBEEF);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                for (int k = 0; k < out.channels; ++k)
                    src[(r * width + c) * out.channels + k] = SourceValue(r, c, k, width);
        impl.Undistort(src.data(), width, height, dst.data(), depthLens);
        out.value.assign(dst.begin(), dst.end());
    } else {
        // Byte images cannot hold distinct values; encode the source pixel in
        // two channels modulo 256 and a third fixed marker.
        cv::Mat src(height, width, CV_8UC3), dst(height, width, CV_8UC3, cv::Scalar(0xEF, 0xEF, 0xEF));
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) src.at<cv::Vec3b>(r, c) = cv::Vec3b(r + 1, c + 1, 0x77);
        impl.Undistort(src, width, height, dst, depthLens);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const cv::Vec3b v = dst.at<cv::Vec3b>(r, c);
                if (v == cv::Vec3b(0, 0, 0)) {
                    out.value.insert(out.value.end(), {0, 0, 0});
                } else {
                    EXPECT_EQ(v[2], 0x77) << "not a source pixel at " << r << "," << c;
                    const int sr = v[0] - 1, sc = v[1] - 1;
                    for (int k = 0; k < 3; ++k) out.value.push_back(SourceValue(sr, sc, k, width));
                }
            }
    }
    return out;
}

class UndistortPaths : public ::testing::TestWithParam<Path> {
protected:
    bool DepthLens() const {
        return GetParam() == Path::kDepthPointer || GetParam() == Path::kMatDepthFlag;
    }
};

// A distortion-free lens maps every pixel onto itself: the interior is
// copied, the one-pixel border ring comes out zero.
TEST_P(UndistortPaths, PinholeLensCopiesInteriorAndZeroesBorder) {
    const int w = 37, h = 23;
    auto impl = ImplWithLens(Lens(30.0f, 31.0f, 18.0f, 11.0f), DepthLens());
    const Image out = RunPath(*impl, GetParam(), w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < out.channels; ++k) {
                const bool border = r == 0 || c == 0 || r == h - 1 || c == w - 1;
                const int expected = border ? 0 : SourceValue(r, c, k, w);
                ASSERT_EQ(out.value[(r * w + c) * out.channels + k], expected) << r << "," << c;
            }
}

// Images too small to have an interior give only zeros.
TEST_P(UndistortPaths, TinyImagesGiveZeros) {
    for (int size : {1, 2}) {
        auto impl = ImplWithLens(Lens(10.0f, 10.0f, size / 2.0f, size / 2.0f), DepthLens());
        const Image out = RunPath(*impl, GetParam(), size, size);
        for (int v : out.value) EXPECT_EQ(v, 0) << "size " << size;
    }
}

// A strong barrel lens pulls many rays outside the frame: no output value
// may come from the outermost rows or columns, and every copied value must
// be the source pixel the forward model names (checked in double).
TEST_P(UndistortPaths, NeverSamplesTheBorder) {
    const int w = 64, h = 48;
    const Intrinsics lens = Lens(40.0f, 42.0f, 31.5f, 23.5f, 0.35f, 0.1f, 0.01f, -0.01f, 0.02f);
    auto impl = ImplWithLens(lens, DepthLens());
    const Image out = RunPath(*impl, GetParam(), w, h);
    int zeros = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int v = out.value[(r * w + c) * out.channels];
            if (v == 0) {
                ++zeros;
                continue;
            }
            const int source = (v - 1) / 3;
            const int sr = source / w, sc = source % w;
            ASSERT_TRUE(sr >= 1 && sr <= h - 2 && sc >= 1 && sc <= w - 2) << r << "," << c;
            const double x = (c - lens.cx) / lens.fx, y = (r - lens.cy) / lens.fy;
            const double r2 = x * x + y * y;
            const double radial = ((lens.k3 * r2 + lens.k2) * r2 + lens.k1) * r2 + 1.0;
            const double u = lens.fx * (x * radial + 2 * lens.p1 * x * y + lens.p2 * (r2 + 2 * x * x)) + lens.cx;
            const double vv = lens.fy * (y * radial + lens.p1 * (r2 + 2 * y * y) + 2 * lens.p2 * x * y) + lens.cy;
            EXPECT_NEAR(sc, u, 0.5 + 1e-3);
            EXPECT_NEAR(sr, vv, 0.5 + 1e-3);
        }
    EXPECT_GT(zeros, w * h / 10);     // the barrel really reaches past the border
    EXPECT_LT(zeros, w * h * 9 / 10); // and still keeps a good part of the frame
}

INSTANTIATE_TEST_SUITE_P(Overloads, UndistortPaths,
                         ::testing::Values(Path::kDepthPointer, Path::kColorPointer,
                                           Path::kMatDepthFlag, Path::kMatColorFlag));

// Pixel (0, 0) of a 9 x 9 image with fx = fy = 8, c = 4 and only p1 set
// distorts to (16 p1 x y + 0, ...) = (4 p1, ...): p1 = 0.125 lands exactly on
// u = 0.5, which rounds to column 1 and is used; p1 = 0.1225 gives u = 0.49,
// which rounds to column 0, on the border, and gives zero. v is 1.0 / 0.98
// in both cases (row 1).
TEST(Undistort, HalfPixelRoundsUpAndJustBelowRoundsDown) {
    const int w = 9, h = 9;
    std::vector<unsigned short> src(w * h);
    for (int i = 0; i < w * h; ++i) src[i] = static_cast<unsigned short>(1000 + i);
    struct Case {
        float p1;
        unsigned short expected;
    };
    for (const Case& c : {Case{0.125f, static_cast<unsigned short>(1000 + 1 * w + 1)}, Case{0.1225f, 0}}) {
        auto impl = ImplWithLens(Lens(8.0f, 8.0f, 4.0f, 4.0f, 0, 0, c.p1), true);
        std::vector<unsigned short> dst(w * h, 0xFFFF);
        impl->Undistort(src.data(), w, h, dst.data(), true);
        EXPECT_EQ(dst[0], c.expected) << "p1 " << c.p1;
    }
}

// The colour lens block counts as absent when fx is 0 or NaN: the built-in
// lens is used even though fy, cx and cy are set. A non-zero fx with zeros
// elsewhere is used as stored (fy 0 puts every ray outside: all zero).
TEST(Undistort, ColourLensFallsBackToTheBuiltInLens) {
    const int w = 1920, h = 1080;
    const Intrinsics builtIn =
        Lens(948.6358642578125f, 944.2049560546875f, 983.4029541015625f, 575.1525268554688f,
             -0.0982687771320343f, 0.014067019335925579f, 0.003360703121870756f,
             0.0018959690351039171f, 0.0030464520677924156f);
    std::vector<unsigned short> src(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned short>(1 + i % 60000);
    const auto run = [&](const Intrinsics& colour) {
        auto impl = ImplWithLens(colour, false);
        std::vector<unsigned short> dst(src.size(), 0xFFFF);
        impl->Undistort(src.data(), w, h, dst.data(), false);
        return dst;
    };
    const std::vector<unsigned short> reference = run(builtIn);
    Intrinsics absent = Lens(0.0f, 700.0f, 900.0f, 500.0f, 0.2f);
    EXPECT_EQ(run(absent), reference);
    absent.fx = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(run(absent), reference);

    const std::vector<unsigned short> stored = run(Lens(1000.0f, 0.0f, 0.0f, 0.0f));
    for (unsigned short v : stored) ASSERT_EQ(v, 0);
    EXPECT_NE(std::count(reference.begin(), reference.end(), 0), static_cast<long>(reference.size()));
}

// Sizes of zero or less write nothing; the matrix overload also refuses
// matrices smaller than the size or of the wrong type instead of reading
// or writing past them.
TEST(Undistort, EmptyNegativeAndUnsuitableArgumentsWriteNothing) {
    auto impl = ImplWithLens(Lens(10.0f, 10.0f, 5.0f, 5.0f), true);
    std::vector<unsigned short> src(16, 7), dst(16, 0xABCD);
    for (const auto& size : {std::pair<int, int>{0, 4}, {4, 0}, {-4, -4}, {-1, 3}}) {
        impl->Undistort(src.data(), size.first, size.second, dst.data(), true);
        for (unsigned short v : dst) ASSERT_EQ(v, 0xABCD);
    }
    const cv::Mat good(10, 10, CV_8UC3, cv::Scalar(9, 9, 9));
    struct MatCase {
        cv::Mat src, dst;
    };
    const MatCase cases[] = {
        {cv::Mat(9, 10, CV_8UC3, cv::Scalar(9, 9, 9)), cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3))},
        {good, cv::Mat(10, 9, CV_8UC3, cv::Scalar(1, 2, 3))},
        {good, cv::Mat(10, 10, CV_16UC3, cv::Scalar(1, 2, 3))},
        {cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3))},
        {cv::Mat(), cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3))},
    };
    for (const MatCase& c : cases) {
        cv::Mat before = c.dst.clone();
        impl->Undistort(c.src, 10, 10, c.dst, true);
        EXPECT_EQ(cv::norm(before, c.dst, cv::NORM_INF), 0.0);
    }
}

// The matrix overload addresses pixels through each matrix's row step, so
// views into larger images work and nothing outside the view changes.
TEST(Undistort, MatrixOverloadHonoursRowSteps) {
    cv::Mat bigSrc(30, 40, CV_8UC3), bigDst(30, 40, CV_8UC3, cv::Scalar(5, 6, 7));
    cv::randu(bigSrc, 1, 255);
    const cv::Rect roi(7, 3, 20, 15);
    auto impl = ImplWithLens(Lens(25.0f, 25.0f, 10.0f, 7.0f), false);
    impl->Undistort(bigSrc(roi), 20, 15, bigDst(roi), false);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) {
            const cv::Vec3b v = bigDst.at<cv::Vec3b>(r, c);
            if (!roi.contains({c, r})) {
                ASSERT_EQ(v, cv::Vec3b(5, 6, 7));
                continue;
            }
            const int vr = r - roi.y, vc = c - roi.x;
            const bool border = vr == 0 || vc == 0 || vr == 14 || vc == 19;
            ASSERT_EQ(v, border ? cv::Vec3b(0, 0, 0) : bigSrc.at<cv::Vec3b>(r, c)) << r << "," << c;
        }
}

// Undistort reads the active record. The fixture's depth lens is a mild
// barrel (k1 < 0): the forward model pulls every ray inward, so the centre
// copies itself and even the corner pixel samples inside the frame.
TEST(Undistort, FixtureDepthLensKeepsTheCentre) {
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    auto impl = zebtest::NewImpl();
    impl->m_calib = cal.full;
    const int w = 640, h = 480;
    std::vector<unsigned short> src(w * h), dst(w * h);
    for (int i = 0; i < w * h; ++i) src[i] = static_cast<unsigned short>(1 + i % 65000);
    impl->Undistort(src.data(), w, h, dst.data(), true);
    EXPECT_EQ(dst[238 * w + 322], src[238 * w + 322]);
    EXPECT_NE(dst[0], 0);  // barrel: the corner ray lands inside the frame
}

}  // namespace

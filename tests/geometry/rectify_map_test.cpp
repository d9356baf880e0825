// Ray maps of the depth camera: pinhole maps for every model but 4, four
// inversion passes for model 4, map sizes per stream.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::DeviceType;
using zebapi::StreamType;

constexpr float kSentinel = -12345.0f;
constexpr int kGuard = 64;  // floats past the map that must stay untouched

struct Maps {
    std::vector<float> x, y;
};

// Runs CalculateRectifyMap on arrays with a guard zone behind the expected
// size, so a wrong map size shows up as unwritten or overwritten floats.
Maps RunRectify(DeviceType device, StreamType stream, const zebapi::Intrinsics& lens,
                int expectedPixels) {
    auto impl = zebtest::NewImpl();
    impl->m_deviceType = device;
    impl->m_streamType = stream;
    impl->m_calib.depthIntrinsics = lens;
    Maps maps{std::vector<float>(expectedPixels + kGuard, kSentinel),
              std::vector<float>(expectedPixels + kGuard, kSentinel)};
    impl->CalculateRectifyMap(maps.x.data(), maps.y.data());
    for (int k = 0; k < kGuard; ++k) {
        EXPECT_EQ(maps.x[expectedPixels + k], kSentinel);
        EXPECT_EQ(maps.y[expectedPixels + k], kSentinel);
    }
    maps.x.resize(expectedPixels);
    maps.y.resize(expectedPixels);
    return maps;
}

struct PinholeCase {
    int device;
    int stream;
    int width;
    int height;
};

class PinholeMaps : public ::testing::TestWithParam<PinholeCase> {};

// Every model but 4 ignores the distortion: the maps are the pinhole
// coordinates, multiplied by the reciprocal focal lengths.
TEST_P(PinholeMaps, EqualPinholeCoordinatesWhateverTheDistortion) {
    const PinholeCase& p = GetParam();
    const zebapi::Intrinsics lens = zebtest::DualFreqCalibration().full.depthIntrinsics;
    ASSERT_NE(lens.k1, 0.0f);
    const Maps maps = RunRectify(static_cast<DeviceType>(p.device),
                                 static_cast<StreamType>(p.stream), lens, p.width * p.height);
    const float invFx = 1.0f / lens.fx;
    const float invFy = 1.0f / lens.fy;
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < p.width; ++c) {
            const int i = r * p.width + c;
            ASSERT_EQ(maps.x[i], (static_cast<float>(c) - lens.cx) * invFx) << r << "," << c;
            ASSERT_EQ(maps.y[i], (static_cast<float>(r) - lens.cy) * invFy) << r << "," << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DevicesAndStreams, PinholeMaps,
                         ::testing::Values(PinholeCase{0, 0, 640, 480}, PinholeCase{1, 0, 640, 480},
                                           PinholeCase{7, 3, 640, 480}, PinholeCase{0, 5, 320, 240},
                                           PinholeCase{1, 5, 320, 240},
                                           PinholeCase{-2, 5, 320, 240}));

// Model 4 with a lens without distortion: the passes change nothing.
TEST(RectifyMap, Model4WithoutDistortionKeepsPinholeCoordinates) {
    zebapi::Intrinsics lens = zebtest::DualFreqCalibration().full.depthIntrinsics;
    lens.k1 = lens.k2 = lens.p1 = lens.p2 = lens.k3 = 0.0f;
    for (int stream : {0, 5}) {
        const int w = stream == 5 ? 320 : 640;
        const int h = stream == 5 ? 240 : 480;
        const Maps maps = RunRectify(zebapi::DEVICE_MODEL_4, static_cast<StreamType>(stream),
                                     lens, w * h);
        for (int i = 0; i < w * h; i += 97) {
            EXPECT_EQ(maps.x[i], (static_cast<float>(i % w) - lens.cx) * (1.0f / lens.fx));
            EXPECT_EQ(maps.y[i], (static_cast<float>(i / w) - lens.cy) * (1.0f / lens.fy));
        }
    }
}

// The same four fixed-point passes, carried out in double precision.
void FourPassesInDouble(const zebapi::Intrinsics& l, double x0, double y0, double& x, double& y) {
    x = x0;
    y = y0;
    for (int pass = 0; pass < 4; ++pass) {
        const double r2 = x * x + y * y;
        const double radial = ((l.k3 * r2 + l.k2) * r2 + l.k1) * r2 + 1.0;
        const double nx = x0 + x - (x * radial + 2.0 * l.p1 * x * y + l.p2 * (r2 + 2.0 * x * x));
        const double ny = y0 + y - (y * radial + l.p1 * (r2 + 2.0 * y * y) + 2.0 * l.p2 * x * y);
        x = nx;
        y = ny;
    }
}

struct LensCase {
    const char* name;
    int stream;
    zebapi::Intrinsics lens;
};

std::vector<LensCase> Model4Lenses() {
    return {{"dual_full", 0, zebtest::DualFreqCalibration().full.depthIntrinsics},
            {"single", 5, zebtest::SingleFreqCalibration().full.depthIntrinsics}};
}

class Model4Maps : public ::testing::TestWithParam<LensCase> {};

// Against OpenCV's own undistortion of the same lens, iterated to
// convergence. Four fixed-point passes do not converge fully. For a lens
// dominated by k1, the pinhole point is off the true ray by about
// e0 = |k1| r^3 (r the pinhole radius), and each pass shrinks the error by
// about the derivative of the distortion term, q = 3 |k1| r^2 (~0.27 in the
// frame corners of these lenses). The tolerance per pixel is therefore
// 1e-6 (float rounding) + e0 q^4: about 4e-4 in normalised units in the
// corners (0.2 px), vanishing towards the centre. The maps must also remove
// nearly all of the distortion the pinhole coordinates carry.
TEST_P(Model4Maps, ApproachOpenCvUndistortPoints) {
    const LensCase& p = GetParam();
    const zebapi::Intrinsics& l = p.lens;
    const int w = p.stream == 5 ? 320 : 640;
    const int h = p.stream == 5 ? 240 : 480;
    const Maps maps = RunRectify(zebapi::DEVICE_MODEL_4, static_cast<StreamType>(p.stream), l, w * h);

    std::vector<cv::Point2f> pixels;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) pixels.emplace_back(static_cast<float>(c), static_cast<float>(r));
    const cv::Matx33d K(l.fx, 0, l.cx, 0, l.fy, l.cy, 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(5, 1) << l.k1, l.k2, l.p1, l.p2, l.k3);
    std::vector<cv::Point2f> converged;
    cv::undistortPoints(pixels, converged, K, D, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 200, 0));

    double worstRatio = 0.0;
    for (int i = 0; i < w * h; ++i) {
        const double x0 = (pixels[i].x - l.cx) / l.fx;
        const double y0 = (pixels[i].y - l.cy) / l.fy;
        const double pinholeError = std::hypot(x0 - converged[i].x, y0 - converged[i].y);
        const double mapError = std::hypot(maps.x[i] - converged[i].x, maps.y[i] - converged[i].y);
        const double r2 = x0 * x0 + y0 * y0;
        const double k1 = std::fabs(l.k1);
        const double e0 = k1 * r2 * std::sqrt(r2);
        const double q = 3.0 * k1 * r2;
        const double tolerance = 1e-6 + e0 * q * q * q * q;
        ASSERT_LE(mapError, tolerance) << "pixel " << i % w << "," << i / w;
        if (pinholeError > 1e-3) worstRatio = std::max(worstRatio, mapError / pinholeError);
    }
    // Four passes remove at least 99 % of the distortion everywhere.
    EXPECT_LT(worstRatio, 0.01);
}

// The single-precision passes agree with the same passes in double.
TEST_P(Model4Maps, MatchFourPassesInDoublePrecision) {
    const LensCase& p = GetParam();
    const zebapi::Intrinsics& l = p.lens;
    const int w = p.stream == 5 ? 320 : 640;
    const int h = p.stream == 5 ? 240 : 480;
    const Maps maps = RunRectify(zebapi::DEVICE_MODEL_4, static_cast<StreamType>(p.stream), l, w * h);
    for (int i = 0; i < w * h; ++i) {
        double x = 0.0;
        double y = 0.0;
        FourPassesInDouble(l, (i % w - static_cast<double>(l.cx)) / l.fx,
                           (i / w - static_cast<double>(l.cy)) / l.fy, x, y);
        ASSERT_NEAR(maps.x[i], x, 2e-6) << i;
        ASSERT_NEAR(maps.y[i], y, 2e-6) << i;
    }
}

// The passes in single precision, step by step as the lens model states
// them: r^2 and the nested radial factor from the values before the pass,
// the x and y updates from the same values, pinhole coordinates multiplied
// by the reciprocal focal lengths. The maps must hold exactly these floats.
TEST_P(Model4Maps, EqualFourSinglePrecisionPassesBitForBit) {
    const LensCase& p = GetParam();
    const zebapi::Intrinsics& l = p.lens;
    const int w = p.stream == 5 ? 320 : 640;
    const int h = p.stream == 5 ? 240 : 480;
    const Maps maps = RunRectify(zebapi::DEVICE_MODEL_4, static_cast<StreamType>(p.stream), l, w * h);
    const float invFx = 1.0f / l.fx;
    const float invFy = 1.0f / l.fy;
    for (int i = 0; i < w * h; ++i) {
        const float x0 = (static_cast<float>(i % w) - l.cx) * invFx;
        const float y0 = (static_cast<float>(i / w) - l.cy) * invFy;
        float x = x0;
        float y = y0;
        for (int pass = 0; pass < 4; ++pass) {
            const float r2 = x * x + y * y;
            const float radial = ((l.k3 * r2 + l.k2) * r2 + l.k1) * r2 + 1.0f;
            const float xd = x * radial + 2.0f * l.p1 * x * y + l.p2 * (r2 + 2.0f * x * x);
            const float yd = y * radial + l.p1 * (r2 + 2.0f * y * y) + 2.0f * l.p2 * x * y;
            const float nx = x0 + x - xd;
            const float ny = y0 + y - yd;
            x = nx;
            y = ny;
        }
        ASSERT_EQ(maps.x[i], x) << "pixel " << i % w << "," << i / w;
        ASSERT_EQ(maps.y[i], y) << "pixel " << i % w << "," << i / w;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Model4Maps, ::testing::ValuesIn(Model4Lenses()),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero focal length is the caller's calibration: non-finite maps, no fault.
TEST(RectifyMap, ZeroFocalLengthGivesNonFiniteMaps) {
    for (int device : {0, 4}) {
        zebapi::Intrinsics lens = zebtest::DualFreqCalibration().full.depthIntrinsics;
        lens.fx = 0.0f;
        lens.fy = 0.0f;
        const Maps maps = RunRectify(static_cast<DeviceType>(device), zebapi::STREAM_VGA_DUAL_FREQ,
                                     lens, 640 * 480);
        EXPECT_FALSE(std::isfinite(maps.x[0]));
        EXPECT_FALSE(std::isfinite(maps.y[0]));
    }
}

}  // namespace

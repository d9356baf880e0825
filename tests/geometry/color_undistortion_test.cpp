// The colour camera's undistortion maps built by GetRgbdRt.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::Intrinsics;
using zebapi::ReconstructionImpl;

struct Maps {
    cv::Mat x, y;
};

Maps BuildWith(const Intrinsics& colour) {
    auto impl = zebtest::NewImpl();
    impl->m_calib.colorIntrinsics = colour;
    impl->GetRgbdRt();
    return {impl->m_colorMapX.clone(), impl->m_colorMapY.clone()};
}

// Where the forward model sends undistorted pixel (c, r), in double.
cv::Point2d Distort(const Intrinsics& l, double c, double r) {
    const double x = (c - l.cx) / l.fx, y = (r - l.cy) / l.fy;
    const double r2 = x * x + y * y;
    const double radial = ((l.k3 * r2 + l.k2) * r2 + l.k1) * r2 + 1.0;
    const double xd = x * radial + 2 * l.p1 * x * y + l.p2 * (r2 + 2 * x * x);
    const double yd = y * radial + l.p1 * (r2 + 2 * y * y) + 2 * l.p2 * x * y;
    return {l.fx * xd + l.cx, l.fy * yd + l.cy};
}

void ExpectMapsFollowLens(const Maps& maps, const Intrinsics& lens) {
    ASSERT_EQ(maps.x.type(), CV_32FC1);
    ASSERT_EQ(maps.y.type(), CV_32FC1);
    ASSERT_EQ(maps.x.rows, 1080);
    ASSERT_EQ(maps.x.cols, 1920);
    ASSERT_EQ(maps.y.size(), maps.x.size());
    for (int r = 0; r < 1080; r += 13)
        for (int c = 0; c < 1920; c += 11) {
            const cv::Point2d p = Distort(lens, c, r);
            ASSERT_NEAR(maps.x.at<float>(r, c), p.x, 2e-3) << r << "," << c;
            ASSERT_NEAR(maps.y.at<float>(r, c), p.y, 2e-3) << r << "," << c;
        }
}

Intrinsics BuiltInLens() {
    Intrinsics l;
    l.fx = 948.6358642578125f;
    l.fy = 944.2049560546875f;
    l.cx = 983.4029541015625f;
    l.cy = 575.1525268554688f;
    l.k1 = -0.0982687771320343f;
    l.k2 = 0.014067019335925579f;
    l.p1 = 0.003360703121870756f;
    l.p2 = 0.0018959690351039171f;
    l.k3 = 0.0030464520677924156f;
    return l;
}

// Each map entry is the raw-image position the forward lens model gives
// for that undistorted pixel (new camera matrix = K).
TEST(ColorUndistortion, MapsFollowTheForwardModelOfTheFixtureLens) {
    const Intrinsics lens = zebtest::DualFreqCalibration().full.colorIntrinsics;
    ExpectMapsFollowLens(BuildWith(lens), lens);
}

// Zero distortion: the identity map, up to float rounding.
TEST(ColorUndistortion, ZeroDistortionGivesTheIdentity) {
    Intrinsics lens = zebtest::DualFreqCalibration().full.colorIntrinsics;
    lens.k1 = lens.k2 = lens.p1 = lens.p2 = lens.k3 = 0.0f;
    const Maps maps = BuildWith(lens);
    for (int r = 0; r < 1080; ++r)
        for (int c = 0; c < 1920; ++c) {
            ASSERT_NEAR(maps.x.at<float>(r, c), c, 1e-3) << r << "," << c;
            ASSERT_NEAR(maps.y.at<float>(r, c), r, 1e-3) << r << "," << c;
        }
}

// fx 0 or NaN selects the built-in lens, whatever the other eight fields.
TEST(ColorUndistortion, AbsentLensSelectsTheBuiltInLens) {
    const Maps reference = BuildWith(BuiltInLens());
    ExpectMapsFollowLens(reference, BuiltInLens());
    for (float fx : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Intrinsics lens = zebtest::DualFreqCalibration().full.colorIntrinsics;
        lens.fx = fx;
        const Maps maps = BuildWith(lens);
        EXPECT_EQ(cv::norm(maps.x, reference.x, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(maps.y, reference.y, cv::NORM_INF), 0.0);
    }
}

// Init builds them from the full record; Release keeps them; the next Init
// replaces them.
TEST(ColorUndistortion, InitBuildsReleaseKeepsNextInitReplaces) {
    auto impl = zebtest::NewImpl();
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    EXPECT_TRUE(impl->m_colorMapX.empty());
    impl->Init(cal.binned, cal.full);
    ExpectMapsFollowLens({impl->m_colorMapX, impl->m_colorMapY}, cal.full.colorIntrinsics);
    impl->Release();
    ExpectMapsFollowLens({impl->m_colorMapX, impl->m_colorMapY}, cal.full.colorIntrinsics);
    zebtest::CalibrationPair other = cal;
    other.full.colorIntrinsics.fx = 0.0f;
    impl->Init(other.binned, other.full);
    ExpectMapsFollowLens({impl->m_colorMapX, impl->m_colorMapY}, BuiltInLens());
}

}  // namespace

// Resolution of the depth-to-colour rotation and translation.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "geometry/extrinsics.h"
#include "support/calibration_fixtures.h"

namespace {

using zebapi::CameraCalibrationParam;

constexpr double kBuiltInR[9] = {0.9979966282844543,  -0.01660037972033024, -0.06105087324976921,
                                 0.01507930550724268, 0.999566376209259,    -0.025291800498962402,
                                 0.06144425645470619, 0.02432052604854107,  0.9978141784667969};
constexpr double kBuiltInT[3] = {-8.464713096618652, 13.488879203796387, 29.002750396728516};

struct Resolved {
    float R[9];
    float T[3];
};

Resolved Resolve(const CameraCalibrationParam& calib) {
    Resolved out{};
    zebapi::detail::ResolveExtrinsics(calib, out.R, out.T);
    return out;
}

// Rodrigues(rotation vector of `rotation` + adjust), in double.
cv::Matx33d AdjustedRotation(const double* rotation, const double adjust[3]) {
    cv::Matx33d R(rotation);
    cv::Vec3d rvec;
    cv::Rodrigues(R, rvec);
    rvec += cv::Vec3d(adjust[0], adjust[1], adjust[2]);
    cv::Matx33d out;
    cv::Rodrigues(rvec, out);
    return out;
}

void ExpectOrthonormal(const float R[9]) {
    const cv::Matx33d m(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]);
    const cv::Matx33d rrt = m * m.t();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(rrt(i, j), i == j ? 1.0 : 0.0, 1e-6);
    EXPECT_NEAR(cv::determinant(m), 1.0, 1e-6);
}

CameraCalibrationParam FixtureWithAdjust(int count, float a0, float a1, float a2) {
    CameraCalibrationParam c = zebtest::DualFreqCalibration().full;
    c.extrinsicAdjustCount = count;
    c.extrinsicAdjust[0] = a0;
    c.extrinsicAdjust[1] = a1;
    c.extrinsicAdjust[2] = a2;
    c.extrinsicAdjust[3] = 0.5f;  // never part of the adjustment
    c.extrinsicAdjust[255] = -0.5f;
    return c;
}

struct AdjustCase {
    int count;
    bool applied;
};

class AdjustCount : public ::testing::TestWithParam<AdjustCase> {};

// Entries 0..2 are added to the rotation vector only when the count is
// above 2; any larger or negative count behaves as its clamp to 0..256.
TEST_P(AdjustCount, SelectsWhetherTheIncrementsApply) {
    const AdjustCase& p = GetParam();
    const CameraCalibrationParam c = FixtureWithAdjust(p.count, 0.01f, -0.02f, 0.015f);
    const Resolved got = Resolve(c);
    double stored[9];
    for (int k = 0; k < 9; ++k) stored[k] = c.rotation[k];
    const double none[3] = {0, 0, 0};
    const double adjust[3] = {c.extrinsicAdjust[0], c.extrinsicAdjust[1], c.extrinsicAdjust[2]};
    const cv::Matx33d expected = AdjustedRotation(stored, p.applied ? adjust : none);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.R[k], expected.val[k], 2e-6) << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got.T[k], c.translation[k]);
    ExpectOrthonormal(got.R);
}

INSTANTIATE_TEST_SUITE_P(Counts, AdjustCount,
                         ::testing::Values(AdjustCase{0, false}, AdjustCase{1, false},
                                           AdjustCase{2, false}, AdjustCase{3, true},
                                           AdjustCase{4, true}, AdjustCase{256, true},
                                           AdjustCase{257, true}, AdjustCase{1 << 30, true},
                                           AdjustCase{-3, false}));

// Entries beyond 2 never change R or T.
TEST(Extrinsics, EntriesPastTheThirdAreIgnored) {
    CameraCalibrationParam a = FixtureWithAdjust(256, 0.01f, 0.0f, 0.0f);
    CameraCalibrationParam b = a;
    for (int k = 3; k < zebapi::kExtrinsicAdjustSize; ++k) b.extrinsicAdjust[k] = 1.0f + k;
    const Resolved ra = Resolve(a), rb = Resolve(b);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(ra.R[k], rb.R[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ra.T[k], rb.T[k]);
}

// Identity plus (0, 0, theta) is a rotation by theta about the optical axis.
TEST(Extrinsics, AdjustmentAboutZRotatesAboutZ) {
    for (float theta : {0.05f, -0.3f, 1.2f}) {
        CameraCalibrationParam c = zebtest::DualFreqCalibration().full;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, c.rotation);
        c.extrinsicAdjustCount = 3;
        c.extrinsicAdjust[0] = 0.0f;
        c.extrinsicAdjust[1] = 0.0f;
        c.extrinsicAdjust[2] = theta;
        const Resolved got = Resolve(c);
        const double cs = std::cos(theta), sn = std::sin(theta);
        const double expected[9] = {cs, -sn, 0, sn, cs, 0, 0, 0, 1};
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.R[k], expected[k], 1e-6) << theta << " " << k;
    }
}

// A slightly skewed stored rotation comes out orthonormal and close to it.
TEST(Extrinsics, NonOrthonormalRotationComesOutOrthonormal) {
    CameraCalibrationParam c = FixtureWithAdjust(0, 0, 0, 0);
    c.rotation[1] += 0.004f;
    c.rotation[4] *= 1.003f;
    c.rotation[8] -= 0.002f;
    const Resolved got = Resolve(c);
    ExpectOrthonormal(got.R);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.R[k], c.rotation[k], 6e-3) << k;
}

// Without a colour lens (fx 0 or NaN), the built-in pair is used even when
// the record holds its own rotation and translation; the adjustment still
// applies on top.
TEST(Extrinsics, AbsentColourLensSelectsBuiltInExtrinsics) {
    for (float fx : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        for (int count : {0, 3}) {
            CameraCalibrationParam c = FixtureWithAdjust(count, 0.002f, 0.001f, -0.003f);
            c.colorIntrinsics.fx = fx;
            const Resolved got = Resolve(c);
            const double none[3] = {0, 0, 0};
            const double adjust[3] = {0.002f, 0.001f, -0.003f};
            const cv::Matx33d expected = AdjustedRotation(kBuiltInR, count ? adjust : none);
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.R[k], expected.val[k], 2e-6) << k;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(got.T[k], static_cast<float>(kBuiltInT[k]));
        }
    }
}

// The fixture's stored rotation is the matrix of (0.004, -0.012, 0.002);
// with its adjustment the result is the matrix of the summed vector.
TEST(Extrinsics, FixtureRotationRoundTripsWithItsAdjustment) {
    const CameraCalibrationParam c = zebtest::DualFreqCalibration().full;
    const Resolved got = Resolve(c);
    const cv::Vec3d rvec(0.004 + 0.0005, -0.012 - 0.0003, 0.002 + 0.0002);
    cv::Matx33d expected;
    cv::Rodrigues(rvec, expected);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.R[k], expected.val[k], 2e-6) << k;
    EXPECT_EQ(got.T[0], -25.3f);
}

// Degenerate stored rotations give some finite result or NaN, never a fault.
TEST(Extrinsics, DegenerateRotationsDoNotFault) {
    CameraCalibrationParam c = zebtest::DualFreqCalibration().full;
    for (float fill : {0.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
        std::fill(c.rotation, c.rotation + 9, fill);
        const Resolved got = Resolve(c);
        EXPECT_EQ(got.T[1], 0.8f);
    }
}

}  // namespace

// Fixed calibration records for the dual- and single-frequency streams.
#include "support/calibration_fixtures.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace zebtest {

// Builds each calibration record in two stages: FillCommon writes the parts both streams share,
// then each public function adds its own depth lens, offsets and FPPN coefficients. The `binned`
// record always starts as a copy of a finished `full` one, so a field set in `full` after that
// copy would be missing from it. The coefficient arrays and WigglingEntry have external linkage,
// so a test can recompute what a record holds.
const float kDualFppn1[6] = {0.031f, -0.0042f, 0.0061f, 0.00078f, -0.00051f, 0.00069f};
const float kDualFppn2[6] = {-0.024f, 0.0035f, -0.0048f, -0.00062f, 0.00044f, -0.00057f};
const float kSingleFppn[6] = {0.027f, -0.0071f, 0.0093f, 0.0016f, -0.0011f, 0.0014f};

// Adds a sine of the given amplitude and a fixed 0.3 cosine at twice its frequency. Entry 0 of the
// first table is 3.5 * sin(0.4) + 0.3, about 1.66.
float WigglingEntry(int k, int count, float amplitudeMm, float phase) {
    // The 4.0 keeps the division in floating point. With 39 entries the last one, k = 38, lies at
    // about 3.90 turns, so the table stops one step short of repeating entry 0.
    const double turns = 4.0 * k / count;
    return static_cast<float>(amplitudeMm * std::sin(2.0 * CV_PI * turns + phase) +
                              0.3 * std::cos(2.0 * CV_PI * 2.0 * turns));
}

namespace {

constexpr int kWiggling1Count = 39;
constexpr int kWiggling2Count = 31;

// Leaves the depth lens, offsets and FPPN arrays untouched; the caller has to set them.
void FillCommon(zebapi::CameraCalibrationParam& c) {
    c.header0 = 0x5a45;
    c.header1 = 3;
    c.label = "fixture-zeb-0042";
    zebapi::Intrinsics& color = c.colorIntrinsics;
    color.aux0 = 1.5f;
    color.aux1 = -2.5f;
    color.fx = 1375.2f;
    color.fy = 1372.8f;
    color.cx = 962.3f;
    color.cy = 541.8f;
    color.k1 = 0.081f;
    color.k2 = -0.152f;
    color.p1 = 0.00048f;
    color.p2 = -0.00031f;
    color.k3 = 0.061f;
    color.width = 1920;
    color.height = 1080;

    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.004, -0.012, 0.002);
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    // Row-major order: k = 5 reads row 1, column 2. R has the element type of rvec, so it must be
    // read as double.
    for (int k = 0; k < 9; ++k) c.rotation[k] = static_cast<float>(R.at<double>(k / 3, k % 3));
    c.translation[0] = -25.3f;
    c.translation[1] = 0.8f;
    c.translation[2] = 1.9f;
    c.extrinsicAdjustCount = 3;
    c.extrinsicAdjust[0] = 0.0005f;
    c.extrinsicAdjust[1] = -0.0003f;
    c.extrinsicAdjust[2] = 0.0002f;

    c.auxValue = 12.5f;
    c.auxCoeffs1[0] = 0.25f;
    c.auxCoeffs2[3] = -0.75f;
    c.auxInt = 7;
    c.auxMatrix[11] = 3.0f;
    c.spareCount = 2;
    c.spareTable[0] = 1.0f;
    c.spareTable[1] = 2.0f;

    c.wigglingCount1 = kWiggling1Count;
    for (int k = 0; k < kWiggling1Count; ++k)
        c.wigglingTable1[k] = WigglingEntry(k, kWiggling1Count, 3.5f, 0.4f);
    c.wigglingCount2 = kWiggling2Count;
    for (int k = 0; k < kWiggling2Count; ++k)
        c.wigglingTable2[k] = WigglingEntry(k, kWiggling2Count, 2.5f, -0.9f);
}

void SetDepthLens(zebapi::Intrinsics& d, float fx, float fy, float cx, float cy, float k1,
                  float k2, float p1, float p2, float k3, int width, int height) {
    d.fx = fx;
    d.fy = fy;
    d.cx = cx;
    d.cy = cy;
    d.k1 = k1;
    d.k2 = k2;
    d.p1 = p1;
    d.p2 = p2;
    d.k3 = k3;
    d.width = width;
    d.height = height;
}

}  // namespace

CalibrationPair DualFreqCalibration() {
    CalibrationPair pair;
    zebapi::CameraCalibrationParam& full = pair.full;
    FillCommon(full);
    SetDepthLens(full.depthIntrinsics, 457.3f, 461.6f, 321.7f, 238.4f, -0.12f, 0.05f, 0.0008f,
                 -0.0006f, -0.01f, 640, 480);
    full.offset1 = -312.25f;
    full.offset2 = -441.75f;
    for (int k = 0; k < 6; ++k) {
        full.fppn1[k] = kDualFppn1[k];
        full.fppn2[k] = kDualFppn2[k];
    }

    // Copy first, then replace only the depth lens. `f` refers to `full`, so the halved values
    // come from the unhalved lens: cx 321.7 becomes 160.85. The distortion coefficients act on
    // normalised coordinates and so do not scale with the image.
    pair.binned = full;
    const zebapi::Intrinsics& f = full.depthIntrinsics;
    SetDepthLens(pair.binned.depthIntrinsics, f.fx / 2, f.fy / 2, f.cx / 2, f.cy / 2, f.k1, f.k2,
                 f.p1, f.p2, f.k3, 320, 240);
    return pair;
}

CalibrationPair SingleFreqCalibration() {
    CalibrationPair pair;
    zebapi::CameraCalibrationParam& full = pair.full;
    FillCommon(full);
    SetDepthLens(full.depthIntrinsics, 228.6f, 230.8f, 160.9f, 119.2f, -0.11f, 0.045f, 0.0007f,
                 -0.0005f, -0.008f, 0, 0);
    full.offset1 = -1498.5f;
    full.offset2 = -1498.5f;
    for (int k = 0; k < 6; ++k) {
        full.fppn1[k] = kSingleFppn[k];
        full.fppn2[k] = kSingleFppn[k];
    }
    pair.binned = full;
    return pair;
}

ImplPtr NewImpl() { return ImplPtr(new zebapi::ReconstructionImpl()); }

}  // namespace zebtest

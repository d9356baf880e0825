// Values of the demo camera: a depth lens with mild barrel distortion, a
// wide colour lens 28 mm to the left, distance offsets of a few hundred mm,
// a few millimetres of wiggling and fixed-pattern phase noise.
#include "demo_calibration.h"

#include <cmath>

namespace zebrecon {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// Wiggling tables are sampled every 50 mm when they hold more than 20 entries.
constexpr double kWigglingStepMm = 50.0;
constexpr int kWiggling1Entries = 39;  // covers the 1875 mm range of 80 MHz
constexpr int kWiggling2Entries = 31;  // covers the 1500 mm range of 100 MHz

// A wiggling error of a few mm: the sum of the 2nd and 4th harmonics of the
// frequency's unambiguous range, as the sensor's non-sinusoidal modulation
// produces them.
void FillWiggling(float* table, int entries, double rangeMm, double amplitudeMm) {
    for (int i = 0; i < entries; ++i) {
        const double phase = kTwoPi * i * kWigglingStepMm / rangeMm;
        table[i] = static_cast<float>(amplitudeMm * std::sin(2 * phase) +
                                      0.4 * amplitudeMm * std::cos(4 * phase + 0.7));
    }
}

}  // namespace

CalibrationSet DemoCalibration() {
    zebapi::CameraCalibrationParam full;
    full.header0 = 1;
    full.header1 = 0x20260101;
    full.label = "zebrecon demo camera";

    zebapi::Intrinsics& depth = full.depthIntrinsics;
    depth.fx = 524.3f;
    depth.fy = 523.8f;
    depth.cx = 318.6f;
    depth.cy = 241.2f;
    depth.k1 = -0.12f;
    depth.k2 = 0.05f;
    depth.p1 = 0.0008f;
    depth.p2 = -0.0005f;
    depth.k3 = 0.0f;
    depth.width = 640;
    depth.height = 480;

    zebapi::Intrinsics& color = full.colorIntrinsics;
    color.fx = 1203.5f;
    color.fy = 1201.9f;
    color.cx = 962.4f;
    color.cy = 538.7f;
    color.k1 = 0.085f;
    color.k2 = -0.16f;
    color.p1 = 0.0006f;
    color.p2 = -0.0004f;
    color.k3 = 0.07f;
    color.width = 1920;
    color.height = 1080;

    // offset1 in metres (taken as -152 mm), offset2 in millimetres.
    full.offset1 = -0.152f;
    full.offset2 = -230.5f;

    full.wigglingCount1 = kWiggling1Entries;
    FillWiggling(full.wigglingTable1, kWiggling1Entries, 1875.0, 4.0);
    full.wigglingCount2 = kWiggling2Entries;
    FillWiggling(full.wigglingTable2, kWiggling2Entries, 1500.0, 3.0);

    // FPPN in units of 100 mm over pixel coordinates scaled by 0.01: a few
    // mm, growing towards the image corners.
    const float fppn1[6] = {0.03f, 0.004f, -0.002f, -0.0006f, 0.0002f, 0.0004f};
    const float fppn2[6] = {-0.02f, 0.003f, 0.003f, -0.0004f, -0.0001f, -0.0005f};
    for (int k = 0; k < 6; ++k) {
        full.fppn1[k] = fppn1[k];
        full.fppn2[k] = fppn2[k];
    }

    // Depth to colour: the colour camera sits 28.5 mm to the left, turned
    // by about 0.7 degrees; the adjustment adds a further small turn.
    const double rx = 0.004, ry = -0.012, rz = 0.002;
    const double angle = std::sqrt(rx * rx + ry * ry + rz * rz);
    const double kx = rx / angle, ky = ry / angle, kz = rz / angle;
    const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
    const double rotation[9] = {kx * kx * v + c,      kx * ky * v - kz * s, kx * kz * v + ky * s,
                                ky * kx * v + kz * s, ky * ky * v + c,      ky * kz * v - kx * s,
                                kz * kx * v - ky * s, kz * ky * v + kx * s, kz * kz * v + c};
    for (int k = 0; k < 9; ++k) full.rotation[k] = static_cast<float>(rotation[k]);
    full.translation[0] = -28.5f;
    full.translation[1] = 1.2f;
    full.translation[2] = 3.0f;
    full.extrinsicAdjustCount = 3;
    full.extrinsicAdjust[0] = 0.0005f;
    full.extrinsicAdjust[1] = -0.001f;
    full.extrinsicAdjust[2] = 0.0002f;

    CalibrationSet set;
    set.full = full;
    set.binned = full;
    set.binned.label = "zebrecon demo camera (binned)";
    zebapi::Intrinsics& binnedDepth = set.binned.depthIntrinsics;
    binnedDepth.fx = depth.fx / 2;
    binnedDepth.fy = depth.fy / 2;
    binnedDepth.cx = (depth.cx + 0.5f) / 2 - 0.5f;
    binnedDepth.cy = (depth.cy + 0.5f) / 2 - 0.5f;
    binnedDepth.width = 320;
    binnedDepth.height = 240;
    set.device = zebapi::DEVICE_MODEL_GENERIC;
    set.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    return set;
}

}  // namespace zebrecon

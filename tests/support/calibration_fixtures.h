// Realistic, non-trivial calibration records for tests: lenses with mild
// distortion, a few-centimetre baseline with a small rotation, offsets in
// millimetres, non-zero FPPN and wiggling tables of a few millimetres.
// Every value is fixed, so tests may rely on them run after run.
#pragma once

#include <memory>
#include <string>

#include "zebreconstruction/reconstruction_impl.h"

namespace zebtest {

// The two records Init takes, in its argument order.
struct CalibrationPair {
    zebapi::CameraCalibrationParam binned;  // for 320-wide frames (first Init argument)
    zebapi::CameraCalibrationParam full;    // for 640-wide frames (second Init argument)
};

// Dual-frequency (80 / 100 MHz, 640 x 480) camera pair.
//  full:   depth lens for 640 x 480 (depthIntrinsics.width 640, height 480):
//          fx 457.3, fy 461.6 (about 70 x 55 degrees), principal point near
//          the centre (321.7, 238.4), k1 -0.12, k2 0.05, p1 8e-4, p2 -6e-4,
//          k3 -0.01. Init with it leaves m_binning 1.
//  binned: the same camera for 320 x 240 (width 320, height 240): fx, fy,
//          cx, cy halved, same distortion, everything else equal to `full`.
//          Init with it as the active record would set m_binning 2.
//  Both:   colour lens for 1920 x 1080 (width 1920, height 1080): fx 1375.2,
//          fy 1372.8, cx 962.3, cy 541.8, k1 0.081, k2 -0.152, p1 4.8e-4,
//          p2 -3.1e-4, k3 0.061.
//          rotation: the rotation matrix of the rotation vector
//          (0.004, -0.012, 0.002) rad, row-major; translation (-25.3, 0.8,
//          1.9) mm; extrinsicAdjustCount 3 with extrinsicAdjust (5e-4, -3e-4,
//          2e-4) rad.
//          offset1 -312.25 mm, offset2 -441.75 mm.
//          wigglingCount1 39, wigglingCount2 31 (tables below); fppn1 and
//          fppn2 as in kDualFppn1 / kDualFppn2, a few mm over the frame.
//          header0/header1/label/aux fields carry recognisable values.
CalibrationPair DualFreqCalibration();

// Single-frequency (40 MHz, 320 x 240) camera pair; binned and full are
// identical. Depth lens for 320 x 240: fx 228.6, fy 230.8, cx 160.9, cy
// 119.2, k1 -0.11, k2 0.045, p1 7e-4, p2 -5e-4, k3 -0.008. Its width and
// height fields are 0, as in the built-in defaults, so Init keeps m_binning
// at 1 (a width of 320 would select binning 2, which the stream's 320 x 240
// maps do not fit). Colour lens and extrinsics as in DualFreqCalibration.
// offset1 -1498.5 mm, offset2 -1498.5 mm; wigglingCount1 39, wigglingCount2
// 31; fppn1 = fppn2 = kSingleFppn.
CalibrationPair SingleFreqCalibration();

// FPPN coefficients (c0..c5) used by the records above.
extern const float kDualFppn1[6];
extern const float kDualFppn2[6];
extern const float kSingleFppn[6];

// Wiggling table value k of the records above: amplitude `amplitudeMm`
// (3.5 mm for frequency 1, 2.5 mm for frequency 2), four periods over the
// table. Exposed so tests can check what Init copied.
float WigglingEntry(int k, int count, float amplitudeMm, float phase);

// A record with every field set, for tests of copies and of calibration
// files. Each float comes from a fixed pseudo-random sequence of `seed`
// (magnitudes 1e-6 to 1e6, both signs), with floats that printing and parsing
// like to lose among them: -0, the smallest denormal, the largest float,
// -FLT_MIN, 0.1 and 16777217 (a run of six in wigglingTable1), +/- infinity
// (two entries of auxMatrix) and a colour fx that is not a number (the "no
// colour lens" marker). Lens widths and heights are arbitrary integers. The
// label is longer than any short-string buffer and holds quotes, braces,
// brackets and colons. wigglingTable2 is zero after its first 17 + seed % 8
// entries and the end of spareTable holds a +0 and a -0. The counts depend on
// the seed (wigglingCount1 256 - seed % 8, wigglingCount2 17 + seed % 8,
// extrinsicAdjustCount 3 + seed % 8, spareCount -5 - seed % 8), and so do the
// places of the special floats, so two seeds that differ modulo 8 give
// records that differ in every field but the colour fx.
zebapi::CameraCalibrationParam FilledRecord(unsigned seed);

// The first field in which two records differ, by name with the element
// index of an array ("wigglingTable1[7]"), or "" when they agree on every
// field: floats bit for bit (so -0 differs from +0), any two NaNs equal.
std::string RecordDifference(const zebapi::CameraCalibrationParam& a, const zebapi::CameraCalibrationParam& b);

// A private ReconstructionImpl for one test (not the process-wide instance);
// its destructor releases the tables it built.
using ImplPtr = std::unique_ptr<zebapi::ReconstructionImpl>;
ImplPtr NewImpl();

}  // namespace zebtest

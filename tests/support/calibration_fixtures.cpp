// Fixed calibration records for the dual- and single-frequency streams.
#include "support/calibration_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace zebtest {

// Each coefficient has opposite signs in the two dual-frequency sets, so exchanging the
// frequencies changes the correction's direction and not just its size.
const float kDualFppn1[6] = {0.031f, -0.0042f, 0.0061f, 0.00078f, -0.00051f, 0.00069f};
const float kDualFppn2[6] = {-0.024f, 0.0035f, -0.0048f, -0.00062f, 0.00044f, -0.00057f};
const float kSingleFppn[6] = {0.027f, -0.0071f, 0.0093f, 0.0016f, -0.0011f, 0.0014f};

// Adds a fixed 0.3 ripple of eight periods to the four-period sine, so the curve is not a pure
// sine. For k = 0, amplitude 3.5 and phase 0.4 it gives 3.5 * sin(0.4) + 0.3, about 1.66. The
// count must not be zero.
float WigglingEntry(int k, int count, float amplitudeMm, float phase) {
    const double turns = 4.0 * k / count;
    return static_cast<float>(amplitudeMm * std::sin(2.0 * CV_PI * turns + phase) +
                              0.3 * std::cos(2.0 * CV_PI * 2.0 * turns));
}

namespace {

// The two counts differ, and neither is a multiple of 4, so the four periods do not fall on whole
// entries (39 / 4 = 9.75 entries each).
constexpr int kWiggling1Count = 39;
constexpr int kWiggling2Count = 31;

// Sets what the dual- and single-frequency records share. The depth lens, offsets and FPPN
// coefficients are left to the caller.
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

    // Building the matrix from a rotation vector keeps it a true rotation up to float rounding,
    // which nine hand-typed numbers would not ensure.
    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.004, -0.012, 0.002);
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    // Row-major order: k = 5 reads row 1, column 2.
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
    // Writes only the entries below the count; the rest of the table stays as the record's
    // construction left it.
    for (int k = 0; k < kWiggling1Count; ++k)
        c.wigglingTable1[k] = WigglingEntry(k, kWiggling1Count, 3.5f, 0.4f);
    c.wigglingCount2 = kWiggling2Count;
    for (int k = 0; k < kWiggling2Count; ++k)
        c.wigglingTable2[k] = WigglingEntry(k, kWiggling2Count, 2.5f, -0.9f);
}

// Does not touch aux0 and aux1, which keep the value they had before the call.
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

    // The copy must come after the last write to full, since from here on only the depth lens of
    // binned is changed.
    pair.binned = full;
    const zebapi::Intrinsics& f = full.depthIntrinsics;
    // Halving the image scales focal lengths and centre by one half (fx 457.3 becomes 228.65). The
    // distortion coefficients act on normalised coordinates, so they carry over unchanged.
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
    // Both frequency slots get the same offset and coefficients, so it makes no difference which
    // slot a reader of the record takes.
    full.offset1 = -1498.5f;
    full.offset2 = -1498.5f;
    for (int k = 0; k < 6; ++k) {
        full.fppn1[k] = kSingleFppn[k];
        full.fppn2[k] = kSingleFppn[k];
    }
    pair.binned = full;
    return pair;
}

namespace {

// The next float of the sequence: a mantissa in -0.5 .. 0.5 times a power of
// ten from 1e-6 to 1e6.
float NextValue(unsigned& state) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
    state = state * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives 0 up to just
    // below 1 before the 0.5 is taken off.
    const float mantissa = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    // The remainder is 0 .. 12, hence exponents -6 .. 6. The lowest three bits are skipped because
    // they repeat with very short periods in such a generator.
    const int exponent = static_cast<int>((state >> 3) % 13) - 6;
    return mantissa * std::pow(10.0f, static_cast<float>(exponent));
}

// The eleven float members of a lens record, in declaration order.
void LensFloats(zebapi::Intrinsics& lens, float* (&fields)[11]) {
    float* all[] = {&lens.aux0, &lens.aux1, &lens.k1, &lens.k2, &lens.p1, &lens.p2,
                    &lens.k3,   &lens.fx,   &lens.fy, &lens.cx, &lens.cy};
    std::copy(std::begin(all), std::end(all), fields);
}

const char* const kLensFloatNames[11] = {"aux0", "aux1", "k1", "k2", "p1", "p2", "k3", "fx", "fy", "cx", "cy"};

// Advances the caller's state by eleven steps, so a second lens continues the sequence with other
// values.
void FillLens(zebapi::Intrinsics& lens, unsigned& state) {
    float* fields[11];
    LensFloats(lens, fields);
    for (float* f : fields) *f = NextValue(state);
    // The remainder is taken while the state is unsigned, giving widths of -100 .. 4899 and
    // heights of 7 .. 3007.
    lens.width = static_cast<int>(state % 5000) - 100;
    lens.height = static_cast<int>(state % 3001) + 7;
}

// A view of one array member. It owns nothing, and size is the whole array, not the count of
// entries in use.
struct FloatArray {
    const char* name;
    float* data;
    int size;
};

// FilledRecord draws values in this order and RecordDifference searches in it. Moving an entry
// therefore changes the generated records, and an array left out is neither filled nor compared.
std::vector<FloatArray> ArraysOf(zebapi::CameraCalibrationParam& r) {
    return {
        {"wigglingTable1", r.wigglingTable1, zebapi::kWigglingTableSize},
        {"wigglingTable2", r.wigglingTable2, zebapi::kWigglingTableSize},
        {"fppn1", r.fppn1, 6},
        {"fppn2", r.fppn2, 6},
        {"auxCoeffs1", r.auxCoeffs1, 4},
        {"auxCoeffs2", r.auxCoeffs2, 4},
        {"auxMatrix", r.auxMatrix, 12},
        {"rotation", r.rotation, 9},
        {"translation", r.translation, 3},
        {"extrinsicAdjust", r.extrinsicAdjust, zebapi::kExtrinsicAdjustSize},
        {"spareTable", r.spareTable, 256},
    };
}

// NaNs are handled first because two of them may differ in their bits; the byte comparison then
// tells -0 from +0, which == would not.
bool SameBits(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Fills everything from the sequence first and plants the special values afterwards; in the other
// order the array loop would overwrite them.
zebapi::CameraCalibrationParam FilledRecord(unsigned seed) {
    unsigned state = seed;
    // In 0 .. 7; it moves the counts and the special values from seed to seed.
    const int shift = static_cast<int>(seed % 8);
    zebapi::CameraCalibrationParam r;
    r.header0 = -123456 - static_cast<int>(seed);
    // A seed of at most INT_MAX keeps this between 0 and the largest int.
    r.header1 = 0x7fffffff - static_cast<int>(seed);
    r.label = "camera #" + std::to_string(seed) + ": \"quoted\", {braces} [and] 'colons: too'";
    FillLens(r.depthIntrinsics, state);
    FillLens(r.colorIntrinsics, state);
    r.offset1 = NextValue(state);
    r.offset2 = NextValue(state);
    r.auxValue = NextValue(state);
    r.wigglingCount1 = 256 - shift;
    r.wigglingCount2 = 17 + shift;
    r.extrinsicAdjustCount = 3 + shift;
    r.spareCount = -5 - shift;  // carried, never interpreted
    r.auxInt = 42 + static_cast<int>(seed);
    for (const FloatArray& a : ArraysOf(r))
        for (int i = 0; i < a.size; ++i) a.data[i] = NextValue(state);
    // The run starts at entry 3 for seed 0 and ends at entry 15 for shift 7, well below
    // wigglingCount1, which is at least 249.
    float* awkward = r.wigglingTable1 + 3 + shift;
    awkward[0] = -0.0f;
    awkward[1] = std::numeric_limits<float>::denorm_min();
    awkward[2] = std::numeric_limits<float>::max();
    awkward[3] = -std::numeric_limits<float>::min();
    awkward[4] = 0.1f;
    awkward[5] = 16777217.0f;  // rounds to 16777216 as a float
    r.colorIntrinsics.fx = std::numeric_limits<float>::quiet_NaN();
    // With shift at most 7, the two infinities end at entry 8 of 12.
    r.auxMatrix[shift] = std::numeric_limits<float>::infinity();
    r.auxMatrix[shift + 1] = -std::numeric_limits<float>::infinity();
    for (int i = r.wigglingCount2; i < zebapi::kWigglingTableSize; ++i) r.wigglingTable2[i] = 0.0f;
    // Seed 0 puts +0 in entry 255 and -0 in 254; shift 7 puts them in 248 and 247.
    r.spareTable[255 - shift] = 0.0f;
    r.spareTable[254 - shift] = -0.0f;
    return r;
}

// Compares integers, then the label, single floats, lenses and arrays, and returns at the first
// mismatch. With several differences the name follows this order, not the order of declaration.
std::string RecordDifference(const zebapi::CameraCalibrationParam& a, const zebapi::CameraCalibrationParam& b) {
    const struct {
        const char* name;
        std::int32_t x, y;
    } ints[] = {{"header0", a.header0, b.header0},
                {"header1", a.header1, b.header1},
                {"depthIntrinsics.width", a.depthIntrinsics.width, b.depthIntrinsics.width},
                {"depthIntrinsics.height", a.depthIntrinsics.height, b.depthIntrinsics.height},
                {"colorIntrinsics.width", a.colorIntrinsics.width, b.colorIntrinsics.width},
                {"colorIntrinsics.height", a.colorIntrinsics.height, b.colorIntrinsics.height},
                {"wigglingCount1", a.wigglingCount1, b.wigglingCount1},
                {"wigglingCount2", a.wigglingCount2, b.wigglingCount2},
                {"auxInt", a.auxInt, b.auxInt},
                {"extrinsicAdjustCount", a.extrinsicAdjustCount, b.extrinsicAdjustCount},
                {"spareCount", a.spareCount, b.spareCount}};
    for (const auto& f : ints)
        if (f.x != f.y) return f.name;
    if (a.label != b.label) return "label";
    const struct {
        const char* name;
        float x, y;
    } floats[] = {{"offset1", a.offset1, b.offset1}, {"offset2", a.offset2, b.offset2},
                  {"auxValue", a.auxValue, b.auxValue}};
    for (const auto& f : floats)
        if (!SameBits(f.x, f.y)) return f.name;
    // Read only: the fields are listed through the writable helpers.
    auto& ma = const_cast<zebapi::CameraCalibrationParam&>(a);
    // Casting const away is well defined even for a const record as long as nothing is written
    // through the pointers.
    auto& mb = const_cast<zebapi::CameraCalibrationParam&>(b);
    const char* const lensNames[2] = {"depthIntrinsics", "colorIntrinsics"};
    zebapi::Intrinsics* const lensesA[2] = {&ma.depthIntrinsics, &ma.colorIntrinsics};
    zebapi::Intrinsics* const lensesB[2] = {&mb.depthIntrinsics, &mb.colorIntrinsics};
    for (int l = 0; l < 2; ++l) {
        float* fa[11];
        float* fb[11];
        LensFloats(*lensesA[l], fa);
        LensFloats(*lensesB[l], fb);
        for (int i = 0; i < 11; ++i)
            if (!SameBits(*fa[i], *fb[i])) return std::string(lensNames[l]) + "." + kLensFloatNames[i];
    }
    // Both lists come from the same function, so index k means the same field and size in each.
    const std::vector<FloatArray> xs = ArraysOf(ma), ys = ArraysOf(mb);
    for (std::size_t k = 0; k < xs.size(); ++k)
        for (int i = 0; i < xs[k].size; ++i)
            if (!SameBits(xs[k].data[i], ys[k].data[i])) return std::string(xs[k].name) + "[" + std::to_string(i) + "]";
    return "";
}

ImplPtr NewImpl() { return ImplPtr(new zebapi::ReconstructionImpl()); }

}  // namespace zebtest

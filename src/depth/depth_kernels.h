// Per-pixel stages of the depth computation as small inline kernels. The
// scalar frame loops call them one after another; a vectorised path must give
// the same bits as these, stage by stage.
#pragma once

#include <cmath>
#include <cstdint>

#include "simd/atan2_kernel.h"
#include "zebreconstruction/reconstruction.h"

namespace zebapi {
namespace detail {

// 1023 is the clipped value of a 10-bit sample.
constexpr unsigned short kSaturatedSample = 1023;
// Depth value that marks a saturated pixel in the dual-frequency stream.
constexpr unsigned short kSaturatedDepth = 1;
// pi / 2: scales the demodulated amplitude.
constexpr double kAmplitudeScale = 1.5707963265;
// Largest |U1 - U2| (mm) the two unwrapped distances may differ by.
constexpr double kMaxUnwrapDisagreementMm = 200.0;

// The single-precision two-argument arctangent of the phase demodulation:
// the library's own kernel (within 1 ulp, the same bits on every x86-64
// machine and in every vector path), not the C library's atan2f.
inline float PhaseAtan2(float y, float x) { return Atan2(y, x); }

// The phase arctangent as a function object, so that a frame loop can be
// instantiated with another arctangent (for comparing against atan2f).
struct PhaseAtan2Fn {
    float operator()(float y, float x) const { return PhaseAtan2(y, x); }
};

// Demodulated amplitude: integer sum of squares, float root, double product
// rounded to float. The sum is formed in 64 bits: differences of full-scale
// 16-bit samples would overflow 32 bits, and 10-bit sensor data gives the
// same value either way.
inline float Amplitude(int i, int q) {
    const long long sumSq = static_cast<long long>(i) * i + static_cast<long long>(q) * q;
    const float root = std::sqrt(static_cast<float>(sumSq));
    return static_cast<float>(static_cast<double>(root) * kAmplitudeScale);
}

// One wrap into 0..range: add the range below 0, then subtract it above.
inline float WrapOnce(float value, float range) {
    if (value < 0.0f) value += range;
    if (value > range) value -= range;
    return value;
}

// Float to int truncation toward zero that stays defined for any input:
// NaN and magnitudes beyond +-2^30 are pinned, in-range values truncate.
inline std::int32_t TruncToInt(float value) {
    constexpr float kLimit = 1073741824.0f;  // 2^30
    if (!(value > -kLimit)) return value != value ? 0 : -static_cast<std::int32_t>(kLimit);
    if (!(value < kLimit)) return static_cast<std::int32_t>(kLimit);
    return static_cast<std::int32_t>(value);
}
inline std::int32_t TruncToInt(double value) {
    constexpr double kLimit = 1073741824.0;
    if (!(value > -kLimit)) return value != value ? 0 : -static_cast<std::int32_t>(kLimit);
    if (!(value < kLimit)) return static_cast<std::int32_t>(kLimit);
    return static_cast<std::int32_t>(value);
}

// A depth in mm truncated toward zero and kept as its low 16 bits (the
// conversion a 16-bit store of the truncated value performs).
inline unsigned short TruncToDepth(float value) {
    return static_cast<unsigned short>(static_cast<std::uint32_t>(TruncToInt(value)));
}

// Index into a wiggling table: kept inside the table whatever the distance.
inline int ClampWigglingIndex(int index) {
    if (index < 0) return 0;
    if (index >= kWigglingTableSize) return kWigglingTableSize - 1;
    return index;
}

// Linear interpolation of the wiggling table at distance `d` (mm), sampled
// every 1 / scale mm. With `count` >= 0 the single-frequency index folding is
// applied (an index above count drops by count - 1); pass count < 0 for none.
// Indices are then clamped into the table, which changes nothing for
// distances inside the unambiguous range.
inline float WigglingError(const float* table, float d, float scale, int count) {
    const float u = d * scale;
    int i0 = TruncToInt(u);
    const float f = u - static_cast<float>(i0);
    int i1 = f > 0.0f ? i0 + 1 : i0;
    if (count >= 0) {
        if (i0 > count) i0 -= count - 1;
        if (i1 > count) i1 -= count - 1;
    }
    i0 = ClampWigglingIndex(i0);
    i1 = ClampWigglingIndex(i1);
    return f * table[i1] + (1.0f - f) * table[i0];
}

// --- single frequency ----------------------------------------------------------

// Per-frame constants of the single-frequency path (frequency 1's block, the
// drift folded into the base).
struct SingleFreqConstants {
    float rangeF;      // R as float
    double base;       // R * 0.5 - drift, double
    float offset;      // P
    float phaseToMm;   // K
    float wigScale;    // S
    int wigCount;      // N
    float threshold;   // (float) amplitude threshold
    const float* wigTable;
};

// Distance (mm, before wiggling) of a phase: (phase * K + P) in float, plus
// the per-frame base in double, rounded to float, wrapped once.
inline float SingleFreqDistance(const SingleFreqConstants& fr, float phase) {
    const float scaled = phase * fr.phaseToMm + fr.offset;
    const float d = static_cast<float>(static_cast<double>(scaled) + fr.base);
    return WrapOnce(d, fr.rangeF);
}

// The whole single-frequency pixel: the four samples of the block, the
// pixel's FPPN and ray factor.
template <class Atan = PhaseAtan2Fn>
inline unsigned short SingleFreqPixel(const SingleFreqConstants& fr, int s00, int s01, int s10,
                                      int s11, float fppn, float rayCos) {
    const int i = s00 - s11;
    const int q = s10 - s01;
    const float phase = Atan()(static_cast<float>(q), static_cast<float>(i));
    const float amplitude = Amplitude(i, q);
    if (fr.threshold > amplitude) return 0;
    const float d = SingleFreqDistance(fr, phase);
    const float w = WigglingError(fr.wigTable, d, fr.wigScale, fr.wigCount);
    float e = (d + fppn) - static_cast<float>(TruncToInt(w));
    e = WrapOnce(e, fr.rangeF);
    return TruncToDepth(e * rayCos);
}

// --- dual frequency ------------------------------------------------------------

// The four tap roles of one raw plane's 2 x 2 block.
struct Taps {
    int ip, qp, in, qn;
};

// Per-frame constants of one modulation frequency in tag mode.
struct TagFreq {
    float rangeF;     // R as float
    float offset;     // P - drift
    float phaseToMm;  // K
    const float* wigTable;
};

// Whether any tap of the first plane of a frequency's pair is clipped.
inline bool TapsSaturated(const Taps& t) {
    return t.ip == kSaturatedSample || t.qp == kSaturatedSample || t.in == kSaturatedSample ||
           t.qn == kSaturatedSample;
}

// Phase of a plane pair: differences of the first plane minus the second,
// both arguments halved in float.
template <class Atan = PhaseAtan2Fn>
inline float TagPhase(const Taps& a, const Taps& b) {
    const int i = (a.ip - b.ip) - (a.in - b.in);
    const int q = (a.qp - b.qp) - (a.qn - b.qn);
    return Atan()(0.5f * static_cast<float>(q), 0.5f * static_cast<float>(i));
}

// Amplitude of one plane alone.
inline float TagAmplitude(const Taps& t) { return Amplitude(t.ip - t.in, t.qp - t.qn); }

// Corrected wrapped distance of one frequency: phase to mm, one wrap, wiggling
// (no index folding), whole-mm FPPN and wiggling, one wrap.
inline float TagDistance(const TagFreq& fr, float phase, float wigScale, float fppn) {
    const float d = WrapOnce(phase * fr.phaseToMm + fr.offset, fr.rangeF);
    const float w = WigglingError(fr.wigTable, d, wigScale, -1);
    const float corrected = (d + static_cast<float>(TruncToInt(fppn))) -
                            static_cast<float>(TruncToInt(w));
    return WrapOnce(corrected, fr.rangeF);
}

// Per-frame constants of the unwrapping.
struct Unwrap {
    float a1, a2;    // F1 / (F1 - F2), F2 / (F1 - F2)
    int rc;          // common range, mm
    float rcF;
    int r1, r2;      // ranges, mm
    float inv1, inv2;  // 1 / R in float
};

// Wrap count: the float product, plus 0.5 in double, truncated toward zero.
inline int WrapCount(float e, float d, float inv) {
    return TruncToInt(static_cast<double>((e - d) * inv) + 0.5);
}

// Unwraps two corrected distances into one depth along the optical axis, or 0
// when they are zero or disagree.
inline unsigned short TagUnwrapDepth(const Unwrap& uw, float d1, float d2, float rayCos) {
    if (d1 == 0.0f || d2 == 0.0f) return 0;
    float e = uw.a1 * d1 - uw.a2 * d2;
    e = WrapOnce(e, uw.rcF);
    const int k1 = WrapCount(e, d1, uw.inv1);
    const int k2 = WrapCount(e, d2, uw.inv2);
    const float u1 = d1 + static_cast<float>(static_cast<long long>(k1) * uw.r1);
    const float u2 = d2 + static_cast<float>(static_cast<long long>(k2) * uw.r2);
    const float z = static_cast<float>(static_cast<double>(rayCos) * 0.5 *
                                       static_cast<double>(u1 + u2));
    float v = u1;
    if (z < 0.0f) {
        v += uw.rcF;
    } else if (z > uw.rcF) {
        v -= uw.rcF;
    }
    if (std::fabs(static_cast<double>(v - u2)) > kMaxUnwrapDisagreementMm) return 0;
    return TruncToDepth(z);
}

}  // namespace detail
}  // namespace zebapi

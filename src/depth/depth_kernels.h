// Per-pixel stages of the depth computation, written once over an operations
// type O: ScalarDepthOps below (one pixel, the reference the scalar frame
// loops run), and the eight-lane AVX2 and sixteen-lane AVX-512 operations of
// depth_avx2.h and depth_avx512.h that the vector row kernels run. Every
// operation an O provides is one correctly rounded IEEE operation or an exact
// integer or bit operation, so a stage gives the same bits in every lane of
// every O as in the scalar instance.
//
// An operations type provides
//   F, I, M, D     float lanes, int32 lanes, a lane mask, and as many doubles
//                  as F has lanes (the double steps of the computation);
//   the arctangent operations of Atan2Core (simd/atan2_kernel.h);
//   Lt, Gt, Eq (float compares, false on NaN), And, Or, Not, AndNot(a, b) =
//   !a & b;
//   SetI, AddI, SubI, GtI, EqI, MinI, MaxI, SelectI, AddOneWhere(m, a) = m ?
//   a + 1 : a (int32 lanes, no overflow in the uses below);
//   IntToFloat, TruncToInt (float to int32 toward zero, NaN -> 0, at or beyond
//   +-2^30 pinned there), TruncInRange (the same for a finite value below
//   2^30 in magnitude, where neither the NaN rule nor the pinning applies:
//   the plain conversion);
//   vector types only: TruncToWhole (a float rounded toward zero, in float);
//   ToDouble, ToFloat (rounded to nearest), SetD, AddD, MulD, TruncToIntD
//   (as TruncToInt, from double);
//   Sqrt (single precision), Gather(table, I) (table[i] per lane);
//   Table, LoadTable(const float*) and Lookup2(table, i0, i1, v0, v1): a
//   wiggling table as the path keeps it while a row runs, and v0 = table[i0],
//   v1 = table[i1] per lane for indices inside the table;
//   SumSquaresToFloat(i, q) = (float)(i * i + q * q) with the sum formed
//   exactly, and TimesRangeToFloat(k, r, limit) = (float)(k * r) with the
//   product formed exactly, limit = Int32TimesRangeLimit(r): each path picks
//   its own exact way (64-bit integers; float or double lanes where the
//   magnitudes make them exact);
//   vector types only: BothBelow(a, la, b, lb) (|a| < la and |b| < lb in
//   every lane), AllEqual(a, b) (a == b in every lane, false on NaN) and
//   SmallTimesRange(k, r) (TimesRangeToFloat of counts within its 32-bit
//   limit).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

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
// Float to int truncations are pinned at +-2^30.
constexpr float kTruncLimit = 1073741824.0f;

// Exactness limits of the vector paths' fast forms. While every |i| and |q|
// is at most 2047 the float squares and their sum are exact integers (below
// 2^24), so the sum of squares can be formed in float lanes; otherwise it is
// formed in double, where it is an exact integer below 2^53.
constexpr int kFloatSquaresLimit = 2047;
// While every |k| is at most this, k * range is below 2^24 in magnitude and
// converts exactly from 32 bits; otherwise it is formed in double, where it
// is exact for |range| < 2^22 (TagFrameVectorisable).
inline int Int32TimesRangeLimit(int range) {
    const int absRange = range < 0 ? -range : range;
    return absRange > 0 ? (1 << 24) / absRange : 1 << 30;
}

struct CompactWiggling;

// One pixel per "vector": the operations of the scalar reference.
struct ScalarDepthOps : ScalarAtanOps {
    using I = std::int32_t;
    using D = double;
    static constexpr int kLanes = 1;
    static bool Lt(float a, float b) { return a < b; }
    static bool Gt(float a, float b) { return a > b; }
    static bool Eq(float a, float b) { return a == b; }
    static bool And(bool a, bool b) { return a && b; }
    static bool Or(bool a, bool b) { return a || b; }
    static bool AndNot(bool a, bool b) { return !a && b; }
    static bool Not(bool a) { return !a; }
    static I SetI(int v) { return v; }
    static I AddI(I a, I b) { return a + b; }
    static I SubI(I a, I b) { return a - b; }
    static bool GtI(I a, I b) { return a > b; }
    static bool EqI(I a, I b) { return a == b; }
    static I MinI(I a, I b) { return a < b ? a : b; }
    static I MaxI(I a, I b) { return a > b ? a : b; }
    static I SelectI(bool m, I a, I b) { return m ? a : b; }
    static I AddOneWhere(bool m, I a) { return m ? a + 1 : a; }
    static float IntToFloat(I v) { return static_cast<float>(v); }
    static I TruncToInt(float v) {
        if (!(v > -kTruncLimit)) return v != v ? 0 : -static_cast<I>(kTruncLimit);
        if (!(v < kTruncLimit)) return static_cast<I>(kTruncLimit);
        return static_cast<I>(v);
    }
    static I TruncInRange(float v) { return static_cast<I>(v); }
    static double ToDouble(float v) { return static_cast<double>(v); }
    static float ToFloat(double v) { return static_cast<float>(v); }
    static double SetD(double v) { return v; }
    static double AddD(double a, double b) { return a + b; }
    static double MulD(double a, double b) { return a * b; }
    static I TruncToIntD(double v) {
        constexpr double kLimit = kTruncLimit;
        if (!(v > -kLimit)) return v != v ? 0 : -static_cast<I>(kLimit);
        if (!(v < kLimit)) return static_cast<I>(kLimit);
        return static_cast<I>(v);
    }
    static float Sqrt(float v) { return std::sqrt(v); }
    static float Gather(const float* table, I i) { return table[i]; }
    using Table = const float*;
    static Table LoadTable(const float* table) { return table; }
    static void Lookup2(Table table, I i0, I i1, float& v0, float& v1) {
        v0 = table[i0];
        v1 = table[i1];
    }
    using PairTable = const CompactWiggling*;
    static constexpr bool kCompactByIndex = false;
    static void LookupPair(PairTable table, I k, float& v0, float& v1);
    // In 64 bits: differences of full-scale 16-bit samples would overflow
    // 32 bits.
    static float SumSquaresToFloat(I i, I q) {
        return static_cast<float>(static_cast<long long>(i) * i + static_cast<long long>(q) * q);
    }
    static float TimesRangeToFloat(I k, int range, int /*limit*/) {
        return static_cast<float>(static_cast<long long>(k) * range);
    }
};

// The library's own single-precision arctangent (within 1 ulp, the same bits
// on every x86-64 machine and in every vector path), not the C library's
// atan2f, as a function object over an operations type, so that the scalar
// frame loops can also be instantiated with another arctangent (for
// comparing against atan2f).
template <class O>
struct OpsAtan2 {
    typename O::F operator()(typename O::F y, typename O::F x) const { return Atan2Core<O>(y, x); }
};
using PhaseAtan2Fn = OpsAtan2<ScalarDepthOps>;

inline float PhaseAtan2(float y, float x) { return Atan2(y, x); }

// Demodulated amplitude: the sum of squares formed exactly and converted to
// float, the float root, the double product rounded to float.
template <class O>
inline typename O::F Amplitude(typename O::F sumSquares) {
    return O::ToFloat(O::MulD(O::ToDouble(O::Sqrt(sumSquares)), O::SetD(kAmplitudeScale)));
}
template <class O>
inline typename O::F Amplitude(typename O::I i, typename O::I q) {
    return Amplitude<O>(O::SumSquaresToFloat(i, q));
}

// The amplitude test "threshold > amplitude" as a test on the float sum of
// squares s = (float)(I^2 + Q^2) alone: s is weak exactly when s is below
// the returned limit. The amplitude is a non-decreasing function of s (a
// correctly rounded root, an exact widening, a correctly rounded product with
// a positive constant and a rounding to float, each monotonic), so the test
// holds on every s below the least float at which it fails, and on no other.
// That float is found once per frame by bisection over the bit patterns of
// the non-negative floats, which are ordered as the floats; +inf is the
// limit when the test holds on every finite s (an amplitude of +inf never
// falls below a threshold).
inline float WeakSumSquaresLimit(float threshold) {
    auto weak = [threshold](std::uint32_t bits) {
        float s;
        std::memcpy(&s, &bits, 4);
        return threshold > Amplitude<ScalarDepthOps>(s);
    };
    std::uint32_t lo = 0, hi = 0x7F800000u;  // 0 and +inf
    float limit = 0.0f;
    if (weak(lo)) {
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            (weak(mid) ? lo : hi) = mid;
        }
        std::memcpy(&limit, &hi, 4);
    }
    return limit;
}

// One wrap into 0..range: add the range below 0, then subtract it above.
template <class O>
inline typename O::F WrapOnce(typename O::F v, typename O::F range) {
    v = O::Select(O::Lt(v, O::Set(0.0f)), O::Add(v, range), v);
    return O::Select(O::Gt(v, range), O::Sub(v, range), v);
}

// Where a distance falls in a wiggling table: u = d * scale, its index
// i0 = trunc(u) (the plain conversion where kInRange), the fraction f = u -
// i0 and whether the interpolation goes upward (f > 0).
template <class O, bool kInRange>
inline void WigglingPosition(typename O::F d, typename O::F scale, typename O::I& i0, typename O::F& f,
                             typename O::M& up) {
    const typename O::F u = O::Mul(d, scale);
    if constexpr (kInRange) i0 = O::TruncInRange(u);
    else i0 = O::TruncToInt(u);
    f = O::Sub(u, O::IntToFloat(i0));
    up = O::Gt(f, O::Set(0.0f));
}

// The upper interpolation index of vector lanes without the folding, from
// the clamped lower one: the clamped i0 + 1 is min(clamped i0 + 1, top)
// where f > 0 and the clamped i0 elsewhere. f > 0 means u > trunc(u), so
// i0 >= 0 (a pinned i0 too), and then min(min(i0, top) + 1, top) =
// min(i0 + 1, top); where f <= 0 the upper index is i0 itself.
template <class O>
inline typename O::I UpperNeighbour(typename O::I i0, typename O::M up) {
    return O::MinI(O::AddOneWhere(up, i0), O::SetI(kWigglingTableSize - 1));
}

// Linear interpolation of the wiggling table at distance `d` (mm), sampled
// every 1 / scale mm. With `count` >= 0 the single-frequency index folding is
// applied (an index above count drops by count - 1); pass count < 0 for none.
// Indices are then clamped into the table, which changes nothing for
// distances inside the unambiguous range.
//
// kInRange: the caller has shown for the whole frame (WigglingInRange) that
// every u = d * scale is finite and below 2^29 in magnitude and every table
// entry finite and at most 2^28. Then the truncation of u is the plain
// conversion (the NaN rule and the 2^30 pins never apply); and with f = u -
// trunc(u) in (-1, 1), w = f t1 + (1 - f) t0 is at most 2^28 + 2 * 2^28 <
// 2^30 in magnitude (rounding never passes a power of two), so the caller's
// truncation of w may be the plain conversion too (TruncWiggling).
template <class O, bool kInRange = false>
inline typename O::F WigglingError(const typename O::Table& table, typename O::F d, typename O::F scale, int count) {
    using I = typename O::I;
    I i0;
    typename O::F f;
    typename O::M up;
    WigglingPosition<O, kInRange>(d, scale, i0, f, up);
    const I zero = O::SetI(0);
    const I top = O::SetI(kWigglingTableSize - 1);
    I i1;
    if (count >= 0 || O::kLanes == 1) {
        // The scalar reference keeps this form with or without the folding:
        // its compiled per-pixel code is faster so.
        i1 = O::AddOneWhere(up, i0);
        if (count >= 0) {
            const I c = O::SetI(count);
            const I drop = O::SetI(count - 1);
            i0 = O::SelectI(O::GtI(i0, c), O::SubI(i0, drop), i0);
            i1 = O::SelectI(O::GtI(i1, c), O::SubI(i1, drop), i1);
        }
        i0 = O::MinI(O::MaxI(i0, zero), top);
        i1 = O::MinI(O::MaxI(i1, zero), top);
    } else {
        i0 = O::MinI(O::MaxI(i0, zero), top);
        i1 = UpperNeighbour<O>(i0, up);
    }
    typename O::F t0, t1;
    O::Lookup2(table, i0, i1, t0, t1);
    return O::Add(O::Mul(f, t1), O::Mul(O::Sub(O::Set(1.0f), f), t0));
}

// A wiggling table as neighbour pairs: pairs[2k] = t[k] and pairs[2k + 1] =
// t[min(k + 1, size - 1)], so that one 64-bit lookup at a clamped index
// gives both entries WigglingErrorNoFold interpolates between. Derived per
// frame from the frequency's table, which the host may rewrite at any time.
inline void BuildWigglingPairs(const float* table, float* pairs) {
    for (int k = 0; k < kWigglingTableSize; ++k) {
        pairs[2 * k] = table[k];
        pairs[2 * k + 1] = table[k + 1 < kWigglingTableSize ? k + 1 : kWigglingTableSize - 1];
    }
}

// WigglingError's vector form without the folding (count < 0), with both
// entries from one neighbour lookup of the operations type
// (LookupNeighbours(table, i0, up, t0, t1): t0 = t[i0] and t1 =
// t[UpperNeighbour(i0, up)], i0 already clamped), so the lanes give
// WigglingError's bits; kInRange as there.
template <class O, bool kInRange, class Table>
inline typename O::F WigglingErrorNoFold(const Table& table, typename O::F d, typename O::F scale) {
    using I = typename O::I;
    I i0;
    typename O::F f;
    typename O::M up;
    WigglingPosition<O, kInRange>(d, scale, i0, f, up);
    i0 = O::MinI(O::MaxI(i0, O::SetI(0)), O::SetI(kWigglingTableSize - 1));
    typename O::F t0, t1;
    O::LookupNeighbours(table, i0, up, t0, t1);
    return O::Add(O::Mul(f, t1), O::Mul(O::Sub(O::Set(1.0f), f), t0));
}

// The truncation of an interpolated wiggling value: the plain conversion
// where WigglingError<O, true> (or WigglingErrorNoFold<O, true>) has bounded
// it.
template <class O, bool kInRange>
inline typename O::I TruncWiggling(typename O::F w) {
    if constexpr (kInRange) return O::TruncInRange(w);
    else return O::TruncToInt(w);
}

// The whole part of an interpolated wiggling value, as the corrections
// subtract it: IntToFloat(TruncWiggling(w)). Where kInRange has bounded |w|
// below 2^30, vector lanes take w rounded toward zero in float
// (TruncToWhole), one operation where the conversions to int32 and back are
// two, with the same value: the truncation of a float is a float. Only its
// zero differs: w in (-1, 0] gives -0 where the conversion back gives +0.
// Each caller's result is the same with either zero:
// - tag mode subtracts it from d + c, c a converted integer and so never
//   -0; a sum of two values not both -0 is never -0 (round to nearest), and
//   from any S other than -0, S - (-0) and S - (+0) are both S;
// - single frequency subtracts it from d + fppn, and only a sum of -0 gives
//   another result, a zero of the other sign, which the wrap, the product
//   with the ray factor and the truncation take to the same depth (a zero,
//   or a NaN whose low 16 bits are 0 as well).
template <class O, bool kInRange>
inline typename O::F WholeWiggling(typename O::F w) {
    if constexpr (kInRange && O::kLanes > 1) return O::TruncToWhole(w);
    else return O::IntToFloat(TruncWiggling<O, kInRange>(w));
}

// Largest phase magnitude the arctangent returns, with margin: on finite
// arguments Atan2Core gives a first-quadrant angle in [0, pi/2] (a multiple
// of pi/4 plus the polynomial of a ratio of at most tan(pi/8)), reflected
// into [0, pi] and signed, within an ulp or two of the true value.
constexpr float kPhaseBound = 4.0f;

// Whether, for one frame, a frequency's rows may run their wiggling with
// kInRange (WigglingError<O, true>, WigglingErrorNoFold<O, true>).
// `lo` and `hi` bound the distance before its one wrap over every phase in
// [-kPhaseBound, kPhaseBound]: the caller evaluates them with the kernel's
// own operations at the two ends, each of which is monotonic in the phase
// for fixed constants (a product with a constant, sums with constants,
// widening and rounding). One wrap adds or subtracts the range at most once,
// so |d| <= max(|lo|, |hi|) + |R| and |u| = |d * S| <= that times |S|;
// requiring the float evaluation of that bound below 2^28 leaves a factor
// two for its roundings, so |u| < 2^29. The entries must be finite and at
// most 2^28.
inline bool WigglingInRange(float lo, float hi, float range, float scale, const float* table) {
    const float d = std::fmax(std::fabs(lo), std::fabs(hi)) + std::fabs(range);
    if (!(std::fabs(d * scale) < 268435456.0f) || !(lo == lo) || !(hi == hi)) return false;
    for (int k = 0; k < kWigglingTableSize; ++k) {
        const float t = table[k];
        if (!(t >= -268435456.0f && t <= 268435456.0f)) return false;
    }
    return true;
}

// Scalar forms of the stages, as the reference frame loops call them.
inline float Amplitude(int i, int q) { return Amplitude<ScalarDepthOps>(i, q); }
inline float WrapOnce(float value, float range) { return WrapOnce<ScalarDepthOps>(value, range); }
inline std::int32_t TruncToInt(float value) { return ScalarDepthOps::TruncToInt(value); }
inline std::int32_t TruncToInt(double value) { return ScalarDepthOps::TruncToIntD(value); }
inline float WigglingError(const float* table, float d, float scale, int count) {
    return WigglingError<ScalarDepthOps>(table, d, scale, count);
}

// A depth in mm truncated toward zero and kept as its low 16 bits (the
// conversion a 16-bit store of the truncated value performs).
inline unsigned short TruncToDepth(float value) {
    return static_cast<unsigned short>(static_cast<std::uint32_t>(TruncToInt(value)));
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
    // The frame's wiggling stays in range (SingleFreqWigglingInRange): the
    // vector rows then skip the NaN and 2^30 rules of the wiggling
    // truncations. The reference does not read it.
    bool wigglingInRange;
};

// Distance (mm, before wiggling and before its wrap) of a phase:
// (phase * K + P) in float, plus the per-frame base in double, rounded to
// float.
template <class O>
inline typename O::F SingleFreqBeforeWrap(const SingleFreqConstants& fr, typename O::F phase) {
    const typename O::F scaled = O::Add(O::Mul(phase, O::Set(fr.phaseToMm)), O::Set(fr.offset));
    return O::ToFloat(O::AddD(O::ToDouble(scaled), O::SetD(fr.base)));
}

// The same, wrapped once.
template <class O>
inline typename O::F SingleFreqDistance(const SingleFreqConstants& fr, typename O::F phase) {
    return WrapOnce<O>(SingleFreqBeforeWrap<O>(fr, phase), O::Set(fr.rangeF));
}

// The distance before its wrap at the two ends of the phase range,
// +-kPhaseBound, in either order: SingleFreqBeforeWrap is monotonic in the
// phase for fixed constants, so they bound it over every phase.
inline void SingleFreqBoundsBeforeWrap(const SingleFreqConstants& fr, float& a, float& b) {
    a = SingleFreqBeforeWrap<ScalarDepthOps>(fr, -kPhaseBound);
    b = SingleFreqBeforeWrap<ScalarDepthOps>(fr, kPhaseBound);
}

// Depth of a pixel that passed the amplitude test, before its truncation,
// from its wrapped distance d (SingleFreqDistance) and the whole part of its
// wiggling there (WholeWiggling of the interpolated table at d): FPPN, one
// wrap, the ray factor. The vector rows compute the three in passes of
// their own.
template <class O>
inline typename O::F SingleFreqDepthAt(const SingleFreqConstants& fr, typename O::F d, typename O::F wholeWiggling,
                                       typename O::F fppn, typename O::F rayCos) {
    return O::Mul(WrapOnce<O>(O::Sub(O::Add(d, fppn), wholeWiggling), O::Set(fr.rangeF)), rayCos);
}

// The whole pixel from its phase, truncated toward zero (before its 16-bit
// store), with the wiggling of the table: index folding, clamping,
// interpolation.
template <class O, bool kInRange = false>
inline typename O::I SingleFreqDepth(const SingleFreqConstants& fr, const typename O::Table& table,
                                     typename O::F phase, typename O::F fppn, typename O::F rayCos) {
    const typename O::F d = SingleFreqDistance<O>(fr, phase);
    const typename O::F w = WigglingError<O, kInRange>(table, d, O::Set(fr.wigScale), fr.wigCount);
    return O::TruncToInt(SingleFreqDepthAt<O>(fr, d, WholeWiggling<O, kInRange>(w), fppn, rayCos));
}

// --- single frequency, compact wiggling ----------------------------------------

// Entries of a compact wiggling table (the register copy of the AVX-512 rows
// holds as many).
constexpr int kCompactWigglingEntries = 64;
// Entries of its copy by i0 itself (CompactWiggling::byIndex0 / 1): every
// i0 of a compact frame is below 126. Without the folding (N < 0), k = i0 <
// 64. With it, an i0 at or below N is its own k, so either imax < N and
// imax = k < 64, or N itself is some i0's k, N <= 63, and the largest k is
// imax - (N - 1) < 64, so imax < N + 63 <= 126.
constexpr int kCompactByIndexEntries = 128;

// The wiggling table of a single-frequency frame as a function of one small
// index. With the frame's distances all in 0 .. R after their wrap (see
// SingleFreqCompactWiggling), i0 = trunc(d * S) lies in 0 .. trunc(R * S),
// and the reference's two table indices (i0 and i0 + 1 where f > 0, each
// folded and clamped) depend on i0 alone. Here k is i0 folded once as the
// reference folds it (k = i0 - foldDrop where i0 > foldAbove, else i0), and
// t0[k], t1[k] are the entries the reference reads at i0 and at i0 + 1.
//
// The same entries by i0 (byIndex0[i0] = t0[k], byIndex1[i0] = t1[k], 0
// above imax; byIndexPairs holds them side by side) serve paths that read a
// window of the table around a step's indices (depth_avx2.h), for which a
// longer table costs nothing and the folding three operations a step.
struct CompactWiggling {
    float t0[kCompactWigglingEntries];
    float t1[kCompactWigglingEntries];
    int foldAbove;  // N, or INT32_MAX without folding (N < 0)
    int foldDrop;   // N - 1
    float byIndex0[kCompactByIndexEntries];
    float byIndex1[kCompactByIndexEntries];
    float byIndexPairs[2 * kCompactByIndexEntries];
};

// The reference's table index pair at i0 for f > 0 (WigglingError): i0 and
// i0 + 1, each above N dropped by N - 1 (when N >= 0), then clamped.
inline void ReferenceWigglingIndices(int i0, int count, int& r0, int& r1) {
    r0 = i0;
    r1 = i0 + 1;
    if (count >= 0) {
        if (r0 > count) r0 -= count - 1;
        if (r1 > count) r1 -= count - 1;
    }
    r0 = r0 < 0 ? 0 : (r0 > kWigglingTableSize - 1 ? kWigglingTableSize - 1 : r0);
    r1 = r1 < 0 ? 0 : (r1 > kWigglingTableSize - 1 ? kWigglingTableSize - 1 : r1);
}

// Whether a single-frequency frame's wiggling may take the compact form, and
// that form. Required, for the whole frame:
// - the frame is in range (fr.wigglingInRange: finite entries within +-2^28,
//   |u| < 2^29, so trunc(u) and trunc(w) are plain conversions);
// - R > 0 and S > 0, and the bounds of the distance before its wrap
//   (SingleFreqBoundsBeforeWrap) within -R .. 2R. One wrap then puts d in
//   0 .. R: below 0 it adds R to a value of at least -R (a correctly rounded
//   sum of at least 0 and below R), above R it subtracts R from a value of
//   at most 2R. So u = d * S
//   lies in 0 .. (float)(R * S), both products rounded alike, and i0 =
//   trunc(u) in 0 .. imax = trunc((float)(R * S));
// - for every i0 in 0 .. imax, its folded index k inside the table, and the
//   entries the reference reads at i0 the same for every i0 that shares k.
// Then, at f > 0, t0[k] and t1[k] are the reference's two entries; at f = 0
// (u a whole number; f is never negative, since u >= 0) the reference reads
// t0[k] twice and gives 0 * t0 + 1 * t0, where the compact form gives 0 *
// t1[k] + 1 * t0[k]: both are t0[k], or a zero of either sign where t0[k]
// is a zero (t1[k] is finite, so 0 * t1[k] is a zero), and their
// truncations are equal.
inline bool SingleFreqCompactWiggling(const SingleFreqConstants& fr, CompactWiggling& c) {
    const float range = fr.rangeF, scale = fr.wigScale;
    if (!fr.wigglingInRange || !(range > 0.0f) || !(scale > 0.0f)) return false;
    float lo, hi;
    SingleFreqBoundsBeforeWrap(fr, lo, hi);
    if (!(std::fmin(lo, hi) >= -range) || !(std::fmax(lo, hi) <= 2.0f * range)) return false;
    // Below 2^29 (in range); a few hundred at most in any calibration.
    const float top = range * scale;
    constexpr int kMaxIndex = 4096;
    if (!(top < static_cast<float>(kMaxIndex))) return false;
    const int imax = static_cast<int>(top);
    if (imax >= kCompactByIndexEntries) return false;  // not reached: see kCompactByIndexEntries
    c.foldAbove = fr.wigCount >= 0 ? fr.wigCount : INT32_MAX;
    c.foldDrop = fr.wigCount >= 0 ? fr.wigCount - 1 : 0;
    bool used[kCompactWigglingEntries] = {};
    for (int k = 0; k < kCompactWigglingEntries; ++k) c.t0[k] = c.t1[k] = 0.0f;
    for (int i0 = 0; i0 < kCompactByIndexEntries; ++i0) c.byIndex0[i0] = c.byIndex1[i0] = 0.0f;
    for (int i0 = 0; i0 <= imax; ++i0) {
        const int k = i0 > c.foldAbove ? i0 - c.foldDrop : i0;
        if (k < 0 || k >= kCompactWigglingEntries) return false;
        int r0, r1;
        ReferenceWigglingIndices(i0, fr.wigCount, r0, r1);
        const float v0 = fr.wigTable[r0], v1 = fr.wigTable[r1];
        if (used[k]) {
            if (std::memcmp(&c.t0[k], &v0, 4) != 0 || std::memcmp(&c.t1[k], &v1, 4) != 0) return false;
        } else {
            used[k] = true;
            c.t0[k] = v0;
            c.t1[k] = v1;
        }
        c.byIndex0[i0] = v0;
        c.byIndex1[i0] = v1;
    }
    for (int i0 = 0; i0 < kCompactByIndexEntries; ++i0) {
        c.byIndexPairs[2 * i0] = c.byIndex0[i0];
        c.byIndexPairs[2 * i0 + 1] = c.byIndex1[i0];
    }
    return true;
}

// The interpolated wiggling value of the compact form (the reference's
// WigglingError wherever its truncation is read, see CompactWiggling):
// i0 = trunc(u) by the plain conversion, f = u - i0, and the two entries at
// the folded index k, or at i0 itself where the operations type reads the
// table by i0 (O::kCompactByIndex).
template <class O>
inline typename O::F CompactWigglingError(const typename O::PairTable& table, typename O::F d, typename O::F scale,
                                          typename O::I foldAbove, typename O::I foldDrop) {
    using I = typename O::I;
    const typename O::F u = O::Mul(d, scale);
    const I i0 = O::TruncInRange(u);
    const typename O::F f = O::Sub(u, O::IntToFloat(i0));
    I k = i0;
    if constexpr (!O::kCompactByIndex) k = O::SelectI(O::GtI(i0, foldAbove), O::SubI(i0, foldDrop), i0);
    typename O::F t0, t1;
    O::LookupPair(table, k, t0, t1);
    return O::Add(O::Mul(f, t1), O::Mul(O::Sub(O::Set(1.0f), f), t0));
}

inline void ScalarDepthOps::LookupPair(PairTable table, I k, float& v0, float& v1) {
    v0 = table->t0[k];
    v1 = table->t1[k];
}

// Whether a single-frequency frame's wiggling stays in range
// (WigglingInRange), with the bounds of SingleFreqBoundsBeforeWrap.
inline bool SingleFreqWigglingInRange(const SingleFreqConstants& fr) {
    float lo, hi;
    SingleFreqBoundsBeforeWrap(fr, lo, hi);
    return WigglingInRange(lo, hi, fr.rangeF, fr.wigScale, fr.wigTable);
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
    return static_cast<unsigned short>(
        static_cast<std::uint32_t>(SingleFreqDepth<ScalarDepthOps>(fr, fr.wigTable, phase, fppn, rayCos)));
}

// --- dual frequency ------------------------------------------------------------

// The four tap roles of one raw plane's 2 x 2 block, in lanes of O.
template <class O>
struct TapsOf {
    typename O::I ip, qp, in, qn;
};
using Taps = TapsOf<ScalarDepthOps>;

// Per-frame constants of one modulation frequency in tag mode.
struct TagFreq {
    float rangeF;     // R as float
    float offset;     // P - drift
    float phaseToMm;  // K
    const float* wigTable;
};

// Whether any tap of the first plane of a frequency's pair is clipped.
template <class O>
inline typename O::M TapsSaturated(const TapsOf<O>& t) {
    const typename O::I s = O::SetI(kSaturatedSample);
    return O::Or(O::Or(O::EqI(t.ip, s), O::EqI(t.qp, s)), O::Or(O::EqI(t.in, s), O::EqI(t.qn, s)));
}
inline bool TapsSaturated(const Taps& t) { return TapsSaturated<ScalarDepthOps>(t); }

// The arctangent's arguments of a plane pair's phase: differences of the
// first plane minus the second.
template <class O>
inline void TagPhaseDifferences(const TapsOf<O>& a, const TapsOf<O>& b, typename O::I& i, typename O::I& q) {
    i = O::SubI(O::SubI(a.ip, b.ip), O::SubI(a.in, b.in));
    q = O::SubI(O::SubI(a.qp, b.qp), O::SubI(a.qn, b.qn));
}

// Phase of a plane pair: both arguments halved in float.
template <class O, class Atan = OpsAtan2<O>>
inline typename O::F TagPhase(const TapsOf<O>& a, const TapsOf<O>& b) {
    typename O::I i, q;
    TagPhaseDifferences<O>(a, b, i, q);
    const typename O::F half = O::Set(0.5f);
    return Atan()(O::Mul(half, O::IntToFloat(q)), O::Mul(half, O::IntToFloat(i)));
}

// The first half of TagPhase's arctangent (Atan2Reduce) for the vector rows,
// which finish it in a pass of their own, with the arguments unhalved:
// Atan2Core on (q, i) and on (q / 2, i / 2) is the same sequence of
// operations with every sum, product, quotient remainder and comparison
// operand scaled by the exact power two (integers |q|, |i| <= 131070: no
// result overflows or becomes subnormal), and the same quotients, so the
// same result.
template <class O, class AtanOps = O>
inline Atan2Reduced<AtanOps> TagPhaseReduced(const TapsOf<O>& a, const TapsOf<O>& b) {
    typename O::I i, q;
    TagPhaseDifferences<O>(a, b, i, q);
    return Atan2Reduce<AtanOps>(O::IntToFloat(q), O::IntToFloat(i));
}

// Largest magnitude of the arctangent's arguments at a step whose raw
// samples are all below 2048 (the vector rows test the raw words for it):
// single frequency's I = s00 - s11 and Q = s10 - s01 are then within 2047,
// tag mode's (a - b) - (c - d) within 4094. An amplitude's I and Q (of one
// plane) are within 2047, so their float squares and sum are exact
// integers (kFloatSquaresLimit) and need no test of I and Q.
constexpr int kSmallPhaseArgLimit = 4094;

// Atan2Core's operations O for the arguments of such a step: integers of
// magnitude at most kSmallPhaseArgLimit.
// - The quotient in float without PhaseDivideSplit's test for the tie
//   quotients: every pair of the domain gives the arctangent of the double
//   form (tests/simd/atan2_test.cpp runs them all; each of the three pairs
//   on which the float quotient moves the result has an argument above
//   56000).
// - The denominator at the origin by max(den, 1): den is a sum of the
//   arguments' magnitudes, an integer, so either 0 or at least 1, and
//   max(den, 1) is DenominatorOrOne(den).
template <class O>
struct SmallPhaseArgs : O {
    using F = typename O::F;
    static F DenominatorOrOne(F den) { return O::Max(den, O::Set(1.0f)); }
    static void DivideSplit(F num, F den, F& q, F& qerr) {
        q = O::Div(num, den);
        qerr = O::Div(O::MulSubFrom(q, den, num), den);
    }
};

// Amplitude of one plane alone.
template <class O>
inline typename O::F TagAmplitude(const TapsOf<O>& t) {
    return Amplitude<O>(O::SubI(t.ip, t.in), O::SubI(t.qp, t.qn));
}
inline float TagAmplitude(const Taps& t) { return TagAmplitude<ScalarDepthOps>(t); }
// Vector steps of L pixels per 64-byte line of a raw row (two 16-bit samples
// per pixel): the rows' software prefetch fetches one line every so many
// steps.
template <int L>
constexpr int kRawStepsPerLine = 64 / (4 * L) > 0 ? 64 / (4 * L) : 1;

// Corrected wrapped distance of one frequency: phase to mm, one wrap
// (TagWrappedDistance), then wiggling (no index folding), whole-mm FPPN and
// wiggling, one wrap (TagCorrectedDistance). The vector rows run the two
// halves in passes of their own.
// `table` is the frequency's table for the scalar reference and the
// operations type's TagTable (LoadTagTable) for vector lanes.
template <class O>
inline typename O::F TagWrappedDistance(const TagFreq& fr, typename O::F phase) {
    return WrapOnce<O>(O::Add(O::Mul(phase, O::Set(fr.phaseToMm)), O::Set(fr.offset)), O::Set(fr.rangeF));
}
template <class O, bool kInRange = false, class Table = typename O::Table>
inline typename O::F TagCorrectedDistance(const TagFreq& fr, const Table& table, typename O::F d,
                                          typename O::F wigScale, typename O::F fppn) {
    typename O::F w;
    if constexpr (O::kLanes > 1) w = WigglingErrorNoFold<O, kInRange>(table, d, wigScale);
    else w = WigglingError<O, kInRange>(table, d, wigScale, -1);
    const typename O::F corrected =
        O::Sub(O::Add(d, O::IntToFloat(O::TruncToInt(fppn))), WholeWiggling<O, kInRange>(w));
    return WrapOnce<O>(corrected, O::Set(fr.rangeF));
}
template <class O, bool kInRange = false, class Table = typename O::Table>
inline typename O::F TagDistance(const TagFreq& fr, const Table& table, typename O::F phase,
                                 typename O::F wigScale, typename O::F fppn) {
    return TagCorrectedDistance<O, kInRange>(fr, table, TagWrappedDistance<O>(fr, phase), wigScale, fppn);
}
// Whether a tag-mode frequency's wiggling stays in range (WigglingInRange),
// the bounds evaluated as TagDistance does before its first wrap.
inline bool TagWigglingInRange(const TagFreq& fr, float wigScale) {
    const float reach = kPhaseBound * std::fabs(fr.phaseToMm);
    return WigglingInRange(-reach + fr.offset, reach + fr.offset, fr.rangeF, wigScale, fr.wigTable);
}
inline float TagDistance(const TagFreq& fr, float phase, float wigScale, float fppn) {
    return TagDistance<ScalarDepthOps>(fr, fr.wigTable, phase, wigScale, fppn);
}

// Per-frame constants of the unwrapping.
struct Unwrap {
    float a1, a2;    // F1 / (F1 - F2), F2 / (F1 - F2)
    int rc;          // common range, mm
    float rcF;
    int r1, r2;      // ranges, mm
    float inv1, inv2;  // 1 / R in float
    // Int32TimesRangeLimit of r1 and r2, found once per frame (a division),
    // and WrapCountShortBound of each; only the vector operations read them.
    int limit1 = 0, limit2 = 0;
    float shortBound1 = 0.0f, shortBound2 = 0.0f;
};

// Wrap count: the float product, plus 0.5 in double, truncated toward zero.
template <class O>
inline typename O::I WrapCount(typename O::F e, typename O::F d, typename O::F inv) {
    return O::TruncToIntD(O::AddD(O::ToDouble(O::Mul(O::Sub(e, d), inv)), O::SetD(0.5)));
}

// Bound on the wrap-count products p = (E - D) / R (float) below which a
// vector row may take the short form of the counts and their ranges:
// |p| < L with L = min(2^23, Int32TimesRangeLimit(R) - 1), an integer. Then
// p is not NaN and the count k = trunc((double)p + 0.5) is ShortWrapCount's
// float form; and |k| <= |p| + 0.5 < L + 0.5, so |k| <= L below the limit,
// and k * R is formed in 32-bit lanes exactly (TimesRangeToFloat's own
// choice for such k).
inline float WrapCountShortBound(int range) {
    const int limit = Int32TimesRangeLimit(range) - 1;
    return limit < (1 << 23) ? static_cast<float>(limit < 0 ? 0 : limit) : 8388608.0f;
}

// The one product below 0.5 whose float sum with 0.5 rounds up to 1.
constexpr float kWrapCountRoundsUp = 0.49999997f;  // 0.5 - 2^-25

// WrapCount from its product p, |p| < 2^23, in float: the truncation of the
// float sum p + 0.5, except 0 at p = 0.5 - 2^-25. The reference's
// (double)p + 0.5 is exact wherever |p| >= 0.25 (and lies in (0.25, 0.75)
// elsewhere), so its count is t = trunc(p + 0.5) of the exact sum. In float:
// - p <= -0.5: the sum is a multiple of ulp(p) below |p| in magnitude, so
//   exact;
// - -0.5 < p < 0.5: t = 0; the sum is below 1, except where it is
//   1 - 2^-25, half way between 1 - 2^-24 and 1, which rounds to 1 (its
//   last bit even): at p = 0.5 - 2^-25 alone;
// - 0.5 <= p < 2^23: with p in [2^e, 2^(e + 1)), 0.5 is a multiple of
//   ulp(p) = 2^(e - 23), so the sum is exact below 2^(e + 1); at or above
//   that integer it is below 2^(e + 1) + 0.5 and rounds into
//   [2^(e + 1), 2^(e + 1) + 0.5], whose truncation is 2^(e + 1) = t.
// The sum is below 2^23 + 1 in magnitude, so its conversion is the plain
// one. tests/depth/dual_freq_test.cpp checks every float of the domain.
template <class O>
inline typename O::I ShortWrapCount(typename O::F p) {
    const typename O::I k = O::TruncInRange(O::Add(p, O::Set(0.5f)));
    return O::SelectI(O::Eq(p, O::Set(kWrapCountRoundsUp)), O::SetI(0), k);
}
inline int WrapCount(float e, float d, float inv) { return WrapCount<ScalarDepthOps>(e, d, inv); }

// Unwrapping, first half: the two corrected distances d1, d2 unwrapped
// (u = d + k R, each wrap count k from the distance the pair agrees on).
template <class O>
inline void TagUnwrapDistances(const Unwrap& uw, typename O::F d1, typename O::F d2, typename O::F& u1,
                               typename O::F& u2) {
    using F = typename O::F;
    const F e = WrapOnce<O>(O::Sub(O::Mul(O::Set(uw.a1), d1), O::Mul(O::Set(uw.a2), d2)), O::Set(uw.rcF));
    bool shortForm = false;
    if constexpr (O::kLanes > 1) {
        // Vector lanes whose products are all within WrapCountShortBound.
        const F p1 = O::Mul(O::Sub(e, d1), O::Set(uw.inv1));
        const F p2 = O::Mul(O::Sub(e, d2), O::Set(uw.inv2));
        if (O::BothBelow(p1, uw.shortBound1, p2, uw.shortBound2)) {
            shortForm = true;
            u1 = O::Add(d1, O::SmallTimesRange(ShortWrapCount<O>(p1), uw.r1));
            u2 = O::Add(d2, O::SmallTimesRange(ShortWrapCount<O>(p2), uw.r2));
        }
    }
    if (!shortForm) {
        u1 = O::Add(d1, O::TimesRangeToFloat(WrapCount<O>(e, d1, O::Set(uw.inv1)), uw.r1, uw.limit1));
        u2 = O::Add(d2, O::TimesRangeToFloat(WrapCount<O>(e, d2, O::Set(uw.inv2)), uw.r2, uw.limit2));
    }
}

// Second half: one depth along the optical axis from the corrected
// distances and their unwrapped values, truncated toward zero (before its
// 16-bit store), or 0 when the distances are zero or disagree. The vector
// rows run the halves in passes of their own.
template <class O>
inline typename O::I TagUnwrapFinish(const Unwrap& uw, typename O::F d1, typename O::F d2, typename O::F u1,
                                     typename O::F u2, typename O::F rayCos) {
    using F = typename O::F;
    const F zero = O::Set(0.0f);
    const typename O::M noDistance = O::Or(O::Eq(d1, zero), O::Eq(d2, zero));
    const F rc = O::Set(uw.rcF);
    const F sum = O::Add(u1, u2);
    F z;
    bool floatProduct = false;
    if constexpr (O::kLanes > 1) {
        // The depth z = (float)(rayCos * 0.5 * (u1 + u2)) with both products
        // in double, where they are exact: halving is, and two floats
        // multiply to 48 significant bits, far inside double's range. So z
        // is the real product rounded once to float, and so is the float
        // product of h = rayCos * 0.5 and the sum wherever h is exact
        // (overflow to infinity, a subnormal result and the zeros' signs
        // come out alike). h is exact unless rayCos is below 2^-125, where
        // halving drops its last bit; h + h == rayCos in every lane says it
        // is exact (doubling is), and fails on NaN too, whose lanes then
        // take the double form with the rest.
        const F h = O::Mul(rayCos, O::Set(0.5f));
        if (O::AllEqual(O::Add(h, h), rayCos)) {
            z = O::Mul(h, sum);
            floatProduct = true;
        }
    }
    if (!floatProduct) z = O::ToFloat(O::MulD(O::MulD(O::ToDouble(rayCos), O::SetD(0.5)), O::ToDouble(sum)));
    // z < 0 and z > Rc exclude each other, so the two selects are the
    // reference's if / else if.
    F v = O::Select(O::Lt(z, zero), O::Add(u1, rc), u1);
    v = O::Select(O::Gt(z, rc), O::Sub(u1, rc), v);
    // |V - U2| > 200 compared in float: widening a float to double keeps its
    // value, and 200 is a float, so the double comparison gives the same.
    const typename O::M disagree = O::Gt(O::Abs(O::Sub(v, u2)), O::Set(static_cast<float>(kMaxUnwrapDisagreementMm)));
    return O::SelectI(O::Or(noDistance, disagree), O::SetI(0), O::TruncToInt(z));
}

// Unwraps two corrected distances into one depth (both halves).
template <class O>
inline typename O::I TagUnwrapDepth(const Unwrap& uw, typename O::F d1, typename O::F d2, typename O::F rayCos) {
    typename O::F u1, u2;
    TagUnwrapDistances<O>(uw, d1, d2, u1, u2);
    return TagUnwrapFinish<O>(uw, d1, d2, u1, u2, rayCos);
}
inline unsigned short TagUnwrapDepth(const Unwrap& uw, float d1, float d2, float rayCos) {
    return static_cast<unsigned short>(static_cast<std::uint32_t>(TagUnwrapDepth<ScalarDepthOps>(uw, d1, d2, rayCos)));
}

}  // namespace detail
}  // namespace zebapi

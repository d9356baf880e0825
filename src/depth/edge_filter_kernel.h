// The vector EdgeFilter pixels written once over an operations type (SSE2,
// AVX2 and AVX-512 each provide one), exact against the per-pixel form. For
// the pixel c with right, lower and lower-right neighbours r, b and d, the
// block sum S = c + r + b + d (up to 18 bits), the mean m = floor(S / 4) and
// the spread s = floor(sqrt(sum of (v - m)^2)), c is kept when s <= t(m).
//
// The comparison. The double root of an integer below 2^53 truncates to the
// integer root, so s <= t exactly when the sum of squares is below
// L = (t + 1)^2, at most 81^2 = 6561. A deviation of 81 or more rejects on
// its own, so every deviation may be capped at 81 (or at any larger value
// whose square does not wrap) without changing a decision.
//
// The mean, two ways:
// - Common form: the sum saturated at 65535 (three unsigned saturating adds)
//   shifted right by 2. Where the result is at most 16000 the sum was at most
//   64003, never saturated, and the result is m. Every lane of nearly every
//   step of a depth image (millimetres, far below 16 m) qualifies; a step
//   where one lane does not is computed again in the exact form.
// - Exact form for any values, from rounding averages avg(a, b) =
//   floor((a + b + 1) / 2), which the hardware forms without overflow:
//   P = avg(c, r), Q = avg(b, d) and M = avg(P, Q) give
//   4M = S + f1 + f2 + 2g, where f1, f2 and g are the low bits of c + r,
//   b + d and P + Q (the low bits of c ^ r, b ^ d and P ^ Q). With
//   D = f1 + f2 + 2g in 0 .. 4, m = floor((4M - D) / 4) = M - (D > 0), and
//   D > 0 exactly when the low bit of (c ^ r) | (b ^ d) | (P ^ Q) is set.
//
// The deviations are v - m wrapped to 16 bits. Since m is the floor mean of
// four 16-bit values, |v - m| <= 49152, so the wrapped value w read as signed
// has |w| = min(|v - m|, 65536 - |v - m|): |w| = |v - m| when that is below
// 16384 and |w| >= 16384 otherwise. Any cap at or below 16384 applied to |w|
// therefore equals the same cap applied to |v - m|; each operations type
// squares and sums its capped deviations in its own way (see SquaredSpread).
//
// The threshold t depends on m through the band b = floor((m - 1) / 1000)
// (0 for m = 0), the six bands 30, 40, 30, 50, 60, 80 with every mean above
// 5000 in the last. For m <= 16000, floor(m * 16777 / 2^24) is b for m <= 5001
// and between 5 and 15 above (checked for every m below, at compile time); it
// is the high byte of the unsigned high product mulhi(m, 16777), which is
// below 4096 exactly when m <= 16000, which is also the test of the common
// form's range.
//
// The operations type O provides a vector V of O::kLanes unsigned 16-bit
// lanes and:
//   Load, Store, Set(value), Add, Sub, And, Or, Xor (lane-wise, wrapping);
//   AddSat (unsigned saturating add), Avg (rounding unsigned average),
//   ShiftRight2 (logical), MinU (unsigned minimum);
//   AtMost16000(m): whether every lane of m is at most 16000;
//   BandLimit(m): the (t + 1)^2 of the band of each lane m <= 16000;
//   SquaredSpread(wc, wr, wb, wd): from the four wrapped deviations a vector
//     q and Keep(q, limit, c): c in the lanes where the sum of the squared
//     deviations capped at 81 is below limit (<= 6561), 0 elsewhere.
#pragma once

#include <cstddef>

namespace zebapi {
namespace detail {

// Multiplier of the band index: floor(m * kEdgeBandScale / 2^24) is the
// band of m for m <= 5001 and between 5 and 15 for 5001 <= m <= 16000.
constexpr int kEdgeBandScale = 16777;

// Whether mulhi(m, kEdgeBandScale) has the band of m in its high byte and is
// below 4096 for every m up to 16000, and only for those (the products rise
// with m, so m = 16001 is the only one above to check).
constexpr bool EdgeBandScaleHolds() {
    for (unsigned m = 0; m <= 16001; ++m) {
        const unsigned high = m * kEdgeBandScale >> 16, band = high >> 8;
        const unsigned want = m == 0 ? 0 : (m - 1) / 1000 < 5 ? (m - 1) / 1000 : 5;
        if (m == 16001 ? high < 4096 : high >= 4096 || (m <= 5001 ? band != want : band < 5)) return false;
    }
    return true;
}
static_assert(EdgeBandScaleHolds(), "the band index of every mean up to 16000");

// The exact floor mean of four 16-bit values, for any values.
template <class O>
inline typename O::V EdgeExactMean(typename O::V c, typename O::V r, typename O::V b, typename O::V d) {
    using V = typename O::V;
    const V p = O::Avg(c, r);
    const V q = O::Avg(b, d);
    const V roundedUp = O::And(O::Or(O::Or(O::Xor(c, r), O::Xor(b, d)), O::Xor(p, q)), O::Set(1));
    return O::Sub(O::Avg(p, q), roundedUp);
}

// The filtered lanes for the block mean m (exact) and the mean the band is
// read for (m itself when m <= 16000, else m capped at 5001).
template <class O>
inline typename O::V EdgeKeepWithMean(typename O::V c, typename O::V r, typename O::V b, typename O::V d,
                                      typename O::V m, typename O::V bandMean) {
    const typename O::V q = O::SquaredSpread(O::Sub(c, m), O::Sub(r, m), O::Sub(b, m), O::Sub(d, m));
    return O::Keep(q, O::BandLimit(bandMean), c);
}

// The filtered lanes of pixels p[0 .. O::kLanes - 1] of an image with rows of
// w pixels (p[w + O::kLanes] must be readable): the common form, or the
// exact one when some lane's mean is above 16000.
template <class O>
inline typename O::V EdgeKeepAt(const unsigned short* p, std::size_t w) {
    using V = typename O::V;
    const V c = O::Load(p), r = O::Load(p + 1), b = O::Load(p + w), d = O::Load(p + w + 1);
    const V m = O::ShiftRight2(O::AddSat(O::AddSat(c, r), O::AddSat(b, d)));
    if (__builtin_expect(O::AtMost16000(m), 1)) return EdgeKeepWithMean<O>(c, r, b, d, m, m);
    const V exact = EdgeExactMean<O>(c, r, b, d);
    return EdgeKeepWithMean<O>(c, r, b, d, exact, O::MinU(exact, O::Set(5001)));
}

// The squared spread of the byte-lane types (AVX2, AVX-512BW), for
// SquaredSpread: the wrapped deviations saturated to signed bytes (|w| capped
// at 127, except that every w <= -128 becomes -128), interleaved so that each
// 16-bit lane holds two deviations of its own pixel, made absolute (0 .. 128)
// and squared and summed in pairs by the unsigned-times-signed byte
// multiply-add. A byte of 128 reads as -128 on the signed side: its product
// is -16384 and its partner's at most 127^2 = 16129, so a pair holding one is
// negative (-16384 + 16129 at most), and every other pair is at most
// 2 * 127^2 = 32258. Read as unsigned, the saturating sum of the two pairs
// is then at least 32768 whenever some w <= -128 (a rejected pixel), and
// otherwise the sum of the squares capped at 127: below a limit <= 6561
// exactly when the sum capped at 81 is. Keep compares it as unsigned.
//
// O provides PackSaturate (two vectors of 16-bit lanes to signed bytes, per
// 128-bit lane), InterleaveLow8 / InterleaveHigh8 (bytes of the low / high
// halves of each 128-bit lane), Abs8 and MulAddBytes (unsigned bytes of the
// first times signed bytes of the second, adjacent products summed).
template <class O>
inline typename O::V BytePairSquaredSpread(typename O::V wc, typename O::V wr, typename O::V wb, typename O::V wd) {
    using V = typename O::V;
    const V first = O::PackSaturate(wc, wr);   // c of 8 pixels, then r of them
    const V second = O::PackSaturate(wb, wd);  // b, then d
    const V cb = O::Abs8(O::InterleaveLow8(first, second));
    const V rd = O::Abs8(O::InterleaveHigh8(first, second));
    return O::AddSat(O::MulAddBytes(cb, cb), O::MulAddBytes(rd, rd));
}

// Pixels per 64-byte cache line of a row.
constexpr std::size_t kEdgeLinePixels = 64 / sizeof(unsigned short);

// Filters pixels x, x + 1, ... of the row at c (of width w, followed by at
// least two more rows) in place, in whole steps of O::kLanes; returns the
// first pixel not filtered. Unless `ahead` is null, the same columns of the
// row it points to (two rows below the lower row read) are fetched into the
// cache on the way: an image that comes from DRAM then arrives ahead of its
// use, where the processor's own prefetching, faced with a store stream one
// row behind the load stream, leaves the filter waiting on every line. The
// steps go a cache line's worth at a time, one fetch for each.
template <class O>
inline std::size_t EdgeKeepRow(unsigned short* c, std::size_t w, std::size_t x, const unsigned short* ahead) {
    constexpr std::size_t L = O::kLanes;
    constexpr std::size_t kPerLine = kEdgeLinePixels > L ? kEdgeLinePixels : L;
    for (; x + kPerLine <= w; x += kPerLine) {
        if (ahead != nullptr) __builtin_prefetch(ahead + x, 0, 3);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kPerLine / L; ++k) O::Store(c + x + k * L, EdgeKeepAt<O>(c + x + k * L, w));
    }
    for (; x + L <= w; x += L) O::Store(c + x, EdgeKeepAt<O>(c + x, w));
    return x;
}

}  // namespace detail
}  // namespace zebapi

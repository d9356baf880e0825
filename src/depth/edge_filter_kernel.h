// The vector EdgeFilter row written once over an operations type (SSE2 and
// AVX2 each provide one), exact against the per-pixel form:
//
// The spread s = floor(sqrt(sum)) (the double root of an integer below 2^32
// truncates to the integer root), so s <= t exactly when sum < (t + 1)^2, at
// most 81^2 = 6561. A deviation above 81 rejects on its own, so each
// deviation is capped at 81: the capped squares and their sum (at most
// 4 * 6561) then fit a signed 16-bit lane, and the comparison is unchanged.
// The mean is the sum of the quarters plus a quarter of the sum of the
// remainders, which stays within 16 bits.
//
// The operations type O provides a vector V of O::kLanes unsigned 16-bit
// lanes and: Load, Store, Set(value), Add, And, ShiftRight2, MulLow (low 16
// bits of the product), AbsDiff (|a - b|), Min (unsigned), Less (signed
// a < b as a lane mask) and BandLimit(m), the (t + 1)^2 of the threshold band
// of the block mean m.
#pragma once

#include <cstddef>

namespace zebapi {
namespace detail {

template <class O>
inline typename O::V EdgeKeep(typename O::V c, typename O::V r, typename O::V b, typename O::V d) {
    using V = typename O::V;
    const V three = O::Set(3);
    const V quarters = O::Add(O::Add(O::ShiftRight2(c), O::ShiftRight2(r)),
                              O::Add(O::ShiftRight2(b), O::ShiftRight2(d)));
    const V rests = O::Add(O::Add(O::And(c, three), O::And(r, three)), O::Add(O::And(b, three), O::And(d, three)));
    const V m = O::Add(quarters, O::ShiftRight2(rests));
    const V cap = O::Set(81);
    const V dc = O::Min(O::AbsDiff(c, m), cap);
    const V dr = O::Min(O::AbsDiff(r, m), cap);
    const V db = O::Min(O::AbsDiff(b, m), cap);
    const V dd = O::Min(O::AbsDiff(d, m), cap);
    const V sum = O::Add(O::Add(O::MulLow(dc, dc), O::MulLow(dr, dr)), O::Add(O::MulLow(db, db), O::MulLow(dd, dd)));
    return O::And(O::Less(sum, O::BandLimit(m)), c);
}

// Pixels per 64-byte cache line of a row.
constexpr std::size_t kEdgeLinePixels = 64 / sizeof(unsigned short);

// Filters pixels x, x + 1, ... of the row at c (of width w, followed by at
// least two more rows) in place, in whole steps of O::kLanes; returns the
// first pixel not filtered. Unless `ahead` is null, the same columns of the
// row it points to (two rows below the lower row read) are fetched into the
// cache on the way: an image that comes from DRAM then arrives ahead of its
// use, where the processor's own prefetching, faced with a store stream one
// row behind the load stream, leaves the filter waiting on every line.
template <class O>
inline std::size_t EdgeKeepRow(unsigned short* c, std::size_t w, std::size_t x, const unsigned short* ahead) {
    constexpr std::size_t L = O::kLanes;
    for (; x + L <= w; x += L) {
        if (ahead != nullptr && x % kEdgeLinePixels < L) __builtin_prefetch(ahead + x, 0, 3);
        O::Store(c + x, EdgeKeep<O>(O::Load(c + x), O::Load(c + x + 1), O::Load(c + x + w), O::Load(c + x + w + 1)));
    }
    return x;
}

}  // namespace detail
}  // namespace zebapi

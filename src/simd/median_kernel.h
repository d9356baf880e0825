// Row kernels of the exact 3 x 3 and 5 x 5 medians of 16-bit images, written
// once over an operations type (scalar, SSE2, AVX2). A row is computed from
// K = 3 or 5 source rows that are already padded by replicating their first
// and last pixels: each column of K samples is sorted by a sorting network
// once, and each output takes the median of its K sorted columns with a
// pruned selection network.
#pragma once

#include <cstdint>

#include "simd/median25_network.h"

namespace zebapi {
namespace detail {

template <class O>
inline void CompareSwap(typename O::V& a, typename O::V& b) {
    const typename O::V lo = O::Min(a, b);
    b = O::Max(a, b);
    a = lo;
}

template <class O>
inline void SortColumn3(typename O::V (&v)[3]) {
    CompareSwap<O>(v[0], v[1]);
    CompareSwap<O>(v[1], v[2]);
    CompareSwap<O>(v[0], v[1]);
}

// Optimal 9-comparator network for five values.
template <class O>
inline void SortColumn5(typename O::V (&v)[5]) {
    CompareSwap<O>(v[0], v[1]);
    CompareSwap<O>(v[3], v[4]);
    CompareSwap<O>(v[2], v[4]);
    CompareSwap<O>(v[2], v[3]);
    CompareSwap<O>(v[0], v[3]);
    CompareSwap<O>(v[0], v[2]);
    CompareSwap<O>(v[1], v[4]);
    CompareSwap<O>(v[1], v[3]);
    CompareSwap<O>(v[1], v[2]);
}

template <class O>
inline void SortColumn4(typename O::V (&v)[4]) {
    CompareSwap<O>(v[0], v[1]);
    CompareSwap<O>(v[2], v[3]);
    CompareSwap<O>(v[0], v[2]);
    CompareSwap<O>(v[1], v[3]);
    CompareSwap<O>(v[1], v[2]);
}

template <class O>
inline typename O::V Median3(typename O::V a, typename O::V b, typename O::V c) {
    return O::Max(O::Min(a, b), O::Min(O::Max(a, b), c));
}

// Median of a 3 x 3 window from its sorted columns c[col * 3 + rank]: the
// median of the largest low, the median middle and the smallest high.
template <class O>
inline typename O::V Median9OfSortedColumns(const typename O::V (&c)[9]) {
    const typename O::V lows = O::Max(O::Max(c[0], c[3]), c[6]);
    const typename O::V mids = Median3<O>(c[1], c[4], c[7]);
    const typename O::V highs = O::Min(O::Min(c[2], c[5]), c[8]);
    return Median3<O>(lows, mids, highs);
}

// One output row. rows[k] are the K source rows (top to bottom) padded by
// R = K / 2 replicated pixels on each side, width + 2R samples each;
// sorted[k] is scratch of the same length. Needs width >= O::kLanes.
template <class O, int K>
void MedianRow(const std::uint16_t* const* rows, std::uint16_t* const* sorted, std::uint16_t* dst,
               int width) {
    static_assert(K == 3 || K == 5, "3 x 3 and 5 x 5 medians only");
    using V = typename O::V;
    constexpr int L = O::kLanes;
    constexpr int R = K / 2;
    const int padded = width + 2 * R;
    if constexpr (K == 3) {
        // Few enough samples to sort each block's three columns directly.
        (void)sorted;
        (void)padded;
        for (int x = 0;; x += L) {
            if (x > width - L) x = width - L;  // last block overlaps the previous one
            V c[9];
            for (int col = 0; col < 3; ++col) {
                V v[3];
                for (int k = 0; k < 3; ++k) v[k] = O::LoadPixels(rows[k] + x + col);
                SortColumn3<O>(v);
                for (int k = 0; k < 3; ++k) c[col * 3 + k] = v[k];
            }
            O::StorePixels(dst + x, Median9OfSortedColumns<O>(c));
            if (x == width - L) break;
        }
    } else {
        // Each padded column of five samples is sorted once into `sorted`;
        // every output then reads its five neighbouring sorted columns.
        for (int x = 0;; x += L) {
            if (x > padded - L) x = padded - L;  // last block overlaps the previous one
            V v[K];
            for (int k = 0; k < K; ++k) v[k] = O::LoadPixels(rows[k] + x);
            SortColumn5<O>(v);
            for (int k = 0; k < K; ++k) O::StoreRaw(sorted[k] + x, v[k]);
            if (x == padded - L) break;
        }
        for (int x = 0;; x += L) {
            if (x > width - L) x = width - L;
            V c[K * K];
            for (int col = 0; col < K; ++col)
                for (int k = 0; k < K; ++k) c[col * K + k] = O::LoadRaw(sorted[k] + x + col);
            O::StorePixels(dst + x, Median25OfSortedColumns<O>(c));
            if (x == width - L) break;
        }
    }
}

// Two output rows of the 5 x 5 median, which share their middle four source
// rows. rows[0..5] are the six source rows (top to bottom) padded by two
// replicated pixels on each side; sorted[0..3] is scratch of width + 4
// samples. The four shared rows are sorted per column once; each output then
// takes the median of ranks 7..12 of the shared samples and its own row.
// Needs width >= O::kLanes.
template <class O>
void MedianRowPair5(const std::uint16_t* const* rows, std::uint16_t* const* sorted, std::uint16_t* dst0,
                    std::uint16_t* dst1, int width) {
    using V = typename O::V;
    constexpr int L = O::kLanes;
    const int padded = width + 4;
    for (int x = 0;; x += L) {
        if (x > padded - L) x = padded - L;
        V v[4];
        for (int k = 0; k < 4; ++k) v[k] = O::LoadPixels(rows[k + 1] + x);
        SortColumn4<O>(v);
        for (int k = 0; k < 4; ++k) O::StoreRaw(sorted[k] + x, v[k]);
        if (x == padded - L) break;
    }
    for (int x = 0;; x += L) {
        if (x > width - L) x = width - L;
        V c[20];
        for (int col = 0; col < 5; ++col)
            for (int k = 0; k < 4; ++k) c[col * 4 + k] = O::LoadRaw(sorted[k] + x + col);
        V s[6];
        Select6Of20<O>(c, s);
        V u[5];
        for (int j = 0; j < 5; ++j) u[j] = O::LoadPixels(rows[0] + x + j);
        O::StorePixels(dst0 + x, Median11<O>(s, u));
        for (int j = 0; j < 5; ++j) u[j] = O::LoadPixels(rows[5] + x + j);
        O::StorePixels(dst1 + x, Median11<O>(s, u));
        if (x == width - L) break;
    }
}

// One value per "vector": the path for rows narrower than any vector.
struct ScalarMedianOps {
    using V = std::uint16_t;
    static constexpr int kLanes = 1;
    static V Min(V a, V b) { return a < b ? a : b; }
    static V Max(V a, V b) { return a < b ? b : a; }
    static V LoadPixels(const std::uint16_t* p) { return *p; }
    static void StorePixels(std::uint16_t* p, V v) { *p = v; }
    static V LoadRaw(const std::uint16_t* p) { return *p; }
    static void StoreRaw(std::uint16_t* p, V v) { *p = v; }
};

}  // namespace detail
}  // namespace zebapi

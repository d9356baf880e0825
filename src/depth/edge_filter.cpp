// EdgeFilter: drops depth pixels whose 2 x 2 neighbourhood spreads more than
// a distance-banded threshold (flying pixels at object edges).
//
// The filter runs in place, top row first: output row y depends only on the
// input rows y and y + 1 and the first pixel of row y + 2, none of which has
// been overwritten when row y is written. Eight pixels at a time use SSE2
// (part of every x86-64 CPU), exact by the argument given at EdgeKeep8.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "depth/edge_filter.h"
#include "frame/checked_alloc.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

// Largest allowed spread (root of summed squared deviations) for a block mean.
// The 2001..3000 band reuses the nearest band's 30.
inline unsigned EdgeThreshold(unsigned mean) {
    if (mean <= 1000) return 30;
    if (mean <= 2000) return 40;
    if (mean <= 3000) return 30;
    if (mean <= 4000) return 50;
    if (mean <= 5000) return 60;
    return 80;
}

// Filtered value of the pixel c whose right, lower and lower-right
// neighbours are r, b and d: the reference form, a double root of the 64-bit
// sum of squared deviations from the integer mean, truncated to 16 bits.
inline unsigned short EdgeFilterPixel(unsigned c, unsigned r, unsigned b, unsigned d) {
    const unsigned m = (c + r + b + d) >> 2;
    auto sq = [m](unsigned v) {
        const std::int64_t dv = static_cast<std::int64_t>(v) - m;
        return dv * dv;
    };
    const std::int64_t sum = sq(c) + sq(r) + sq(b) + sq(d);
    const auto s = static_cast<unsigned short>(
        static_cast<std::uint32_t>(std::sqrt(static_cast<double>(sum))));
    return s <= EdgeThreshold(m) ? static_cast<unsigned short>(c) : 0;
}

// The per-pixel reference of the whole filter, through a scratch image.
void EdgeFilterReference(unsigned short* depth, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    unsigned short* scratch = new unsigned short[w * h];
    for (std::size_t y = 0; y < h; ++y) {
        unsigned short* out = scratch + y * w;
        if (y + 2 >= h) {
            std::memset(out, 0, w * sizeof(unsigned short));
            continue;
        }
        const unsigned short* c = depth + y * w;
        for (std::size_t x = 0; x < w; ++x)
            out[x] = EdgeFilterPixel(c[x], c[x + 1], c[x + w], c[x + w + 1]);
    }
    std::memcpy(depth, scratch, w * h * sizeof(unsigned short));
    delete[] scratch;
}

namespace {

// |a - b| of unsigned 16-bit lanes.
inline __m128i AbsDiffU16(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

// min(a, k) of unsigned 16-bit lanes.
inline __m128i MinU16(__m128i a, __m128i k) { return _mm_sub_epi16(a, _mm_subs_epu16(a, k)); }

// Eight pixels of EdgeFilterPixel. The spread s = floor(sqrt(sum)) (the
// double root of an integer below 2^32 truncates to the integer root), so
// s <= t exactly when sum < (t + 1)^2, at most 81^2 = 6561. A deviation
// above 81 rejects on its own, so each deviation is capped at 81: the capped
// squares and their sum then fit 16 bits, and the comparison is unchanged.
// The mean is the sum of the quarters plus a quarter of the sum of the
// remainders, which stays within 16 bits.
inline __m128i EdgeKeep8(__m128i c, __m128i r, __m128i b, __m128i d) {
    const __m128i three = _mm_set1_epi16(3);
    const __m128i quarters = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(c, 2), _mm_srli_epi16(r, 2)),
                                           _mm_add_epi16(_mm_srli_epi16(b, 2), _mm_srli_epi16(d, 2)));
    const __m128i rests = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(c, three), _mm_and_si128(r, three)),
                                        _mm_add_epi16(_mm_and_si128(b, three), _mm_and_si128(d, three)));
    const __m128i m = _mm_add_epi16(quarters, _mm_srli_epi16(rests, 2));
    const __m128i cap = _mm_set1_epi16(81);
    const __m128i dc = MinU16(AbsDiffU16(c, m), cap);
    const __m128i dr = MinU16(AbsDiffU16(r, m), cap);
    const __m128i db = MinU16(AbsDiffU16(b, m), cap);
    const __m128i dd = MinU16(AbsDiffU16(d, m), cap);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dc, dc), _mm_mullo_epi16(dr, dr)),
                                      _mm_add_epi16(_mm_mullo_epi16(db, db), _mm_mullo_epi16(dd, dd)));
    // (t + 1)^2 by band; the mean capped at 5001 compares as signed.
    const __m128i mc = MinU16(m, _mm_set1_epi16(5001));
    auto above = [&](int bound) { return _mm_cmpgt_epi16(mc, _mm_set1_epi16(static_cast<short>(bound))); };
    auto pick = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    __m128i limit = _mm_set1_epi16(31 * 31);
    limit = pick(above(1000), _mm_set1_epi16(41 * 41), limit);
    limit = pick(above(2000), _mm_set1_epi16(31 * 31), limit);
    limit = pick(above(3000), _mm_set1_epi16(51 * 51), limit);
    limit = pick(above(4000), _mm_set1_epi16(61 * 61), limit);
    limit = pick(above(5000), _mm_set1_epi16(81 * 81), limit);
    return _mm_and_si128(_mm_cmplt_epi16(sum, limit), c);
}

inline __m128i Load8(const unsigned short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

}  // namespace detail

namespace detail {

void EdgeFilterOnPath(unsigned short* depth, int width, int height, KernelPath path) {
    if (width <= 0 || height <= 0) return;
    // No scratch image is needed, but a size that no image can have is
    // refused as its allocation would refuse it, before anything is touched.
    CheckedCount(width, height);
    const bool avx2 = Resolve(path) == KernelPath::kAvx2;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    for (std::size_t y = 0; y + 2 < h; ++y) {
        // Read as one continuous array: in the last column the right-hand
        // neighbours come from the start of the next rows.
        unsigned short* c = depth + y * w;
        std::size_t x = avx2 ? EdgeFilterRowAvx2(c, w) : 0;
        for (; x + 8 <= w; x += 8) {
            const __m128i keep = detail::EdgeKeep8(detail::Load8(c + x), detail::Load8(c + x + 1),
                                                   detail::Load8(c + x + w), detail::Load8(c + x + w + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x), keep);
        }
        for (; x < w; ++x) c[x] = detail::EdgeFilterPixel(c[x], c[x + 1], c[x + w], c[x + w + 1]);
    }
    // The last two rows are always cleared.
    const std::size_t cleared = h < 2 ? h : 2;
    std::memset(depth + (h - cleared) * w, 0, cleared * w * sizeof(unsigned short));
}

}  // namespace detail

void EdgeFilter(unsigned short* depth, int width, int height) {
    detail::EdgeFilterOnPath(depth, width, height, detail::ActivePath());
}

}  // namespace zebapi

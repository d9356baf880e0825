// EdgeFilter: drops depth pixels whose 2 x 2 neighbourhood spreads more than
// a distance-banded threshold (flying pixels at object edges).
//
// The filter runs in place, top row first: output row y depends only on the
// input rows y and y + 1 and the first pixel of row y + 2, none of which has
// been overwritten when row y is written. Eight pixels at a time use SSE2
// (part of every x86-64 CPU), sixteen AVX2, both through the one vector row
// of edge_filter_kernel.h, exact by the argument given there; the kAvx512
// path filters all rows but the last two as one span, thirty-two pixels at a
// time, through the same vector pixels.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "depth/edge_filter.h"
#include "depth/edge_filter_kernel.h"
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

// Eight lanes per step with SSE2, which has no unsigned 16-bit min or
// compare: both are formed from saturating subtractions, and the band's
// limit by a chain of selects on the mean capped at 5001 (which compares as
// signed).
struct Sse2EdgeOps {
    using V = __m128i;
    static constexpr std::size_t kLanes = 8;
    static V Load(const unsigned short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(unsigned short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Set(short v) { return _mm_set1_epi16(v); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V ShiftRight2(V a) { return _mm_srli_epi16(a, 2); }
    static V MulLow(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V AbsDiff(V a, V b) { return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)); }
    static V Min(V a, V k) { return _mm_sub_epi16(a, _mm_subs_epu16(a, k)); }
    static V Less(V a, V b) { return _mm_cmplt_epi16(a, b); }
    static V BandLimit(V m) {
        const V mc = Min(m, Set(5001));
        auto above = [&](int bound) { return _mm_cmpgt_epi16(mc, Set(static_cast<short>(bound))); };
        auto pick = [](V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); };
        V limit = Set(31 * 31);
        limit = pick(above(1000), Set(41 * 41), limit);
        limit = pick(above(2000), Set(31 * 31), limit);
        limit = pick(above(3000), Set(51 * 51), limit);
        limit = pick(above(4000), Set(61 * 61), limit);
        limit = pick(above(5000), Set(81 * 81), limit);
        return limit;
    }
};

}  // namespace

void EdgeFilter(unsigned short* depth, int width, int height, KernelPath path) {
    if (width <= 0 || height <= 0) return;
    // No scratch image is needed, but a size that no image can have is
    // refused as its allocation would refuse it, before anything is touched.
    CheckedCount(width, height);
    const KernelPath resolved = ResolveAvx512(path);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Rows 0 .. h - 3 in one span on kAvx512; row by row otherwise (and for
    // a span shorter than one 32-pixel step).
    const std::size_t span = h > 2 ? (h - 2) * w : 0;
    const bool done = resolved == KernelPath::kAvx512 && EdgeFilterSpanAvx512(depth, span, w, h * w) == span;
    for (std::size_t y = 0; !done && y + 2 < h; ++y) {
        // Read as one continuous array: in the last column the right-hand
        // neighbours come from the start of the next rows.
        unsigned short* c = depth + y * w;
        // Two rows below the lower row read, while the image has one.
        const unsigned short* ahead = y + 3 < h ? c + 3 * w : nullptr;
        std::size_t x = resolved != KernelPath::kBaseline ? EdgeFilterRowAvx2(c, w, ahead) : 0;
        x = EdgeKeepRow<Sse2EdgeOps>(c, w, x, ahead);
        for (; x < w; ++x) c[x] = EdgeFilterPixel(c[x], c[x + 1], c[x + w], c[x + w + 1]);
    }
    // The last two rows are always cleared.
    const std::size_t cleared = h < 2 ? h : 2;
    std::memset(depth + (h - cleared) * w, 0, cleared * w * sizeof(unsigned short));
}

}  // namespace detail

void EdgeFilter(unsigned short* depth, int width, int height) {
    detail::EdgeFilter(depth, width, height);
}

}  // namespace zebapi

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

// Eight lanes per step with SSE2, which has neither byte multiply-adds nor
// byte shuffles: the deviations capped as signed 16-bit values (the cap of
// 81 on the wrapped value is the cap on |v - m|, see edge_filter_kernel.h)
// and squared in 16 bits, and the band's limit as a sum of masked steps.
struct Sse2EdgeOps {
    using V = __m128i;
    static constexpr std::size_t kLanes = 8;
    static V Load(const unsigned short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(unsigned short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Set(short v) { return _mm_set1_epi16(v); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    static V AddSat(V a, V b) { return _mm_adds_epu16(a, b); }
    static V Avg(V a, V b) { return _mm_avg_epu16(a, b); }
    static V ShiftRight2(V a) { return _mm_srli_epi16(a, 2); }
    // No unsigned 16-bit minimum: a - (a - k saturated at 0).
    static V MinU(V a, V k) { return _mm_sub_epi16(a, _mm_subs_epu16(a, k)); }
    // The saturated quarter is at most 16383, so it compares as signed.
    static bool AtMost16000(V m) { return _mm_movemask_epi8(_mm_cmpgt_epi16(m, Set(16000))) == 0; }
    // 31^2, plus the step from each band to the next where m lies above its
    // lower edge (m <= 16000 compares as signed).
    static V BandLimit(V m) {
        auto step = [m](short above, short delta) { return _mm_and_si128(_mm_cmpgt_epi16(m, Set(above)), Set(delta)); };
        const V rise = _mm_add_epi16(_mm_add_epi16(step(1000, 41 * 41 - 31 * 31), step(2000, 31 * 31 - 41 * 41)),
                                     _mm_add_epi16(step(3000, 51 * 51 - 31 * 31), step(4000, 61 * 61 - 51 * 51)));
        return _mm_add_epi16(_mm_add_epi16(rise, step(5000, 81 * 81 - 61 * 61)), Set(31 * 31));
    }
    // Each wrapped deviation clamped to -81 .. 81 and squared; the sum is at
    // most 4 * 6561.
    static V SquaredSpread(V wc, V wr, V wb, V wd) {
        auto square = [](V w) {
            const V capped = _mm_min_epi16(_mm_max_epi16(w, Set(-81)), Set(81));
            return _mm_mullo_epi16(capped, capped);
        };
        return _mm_add_epi16(_mm_add_epi16(square(wc), square(wr)), _mm_add_epi16(square(wb), square(wd)));
    }
    static V Keep(V q, V limit, V c) { return _mm_and_si128(_mm_cmplt_epi16(q, limit), c); }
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

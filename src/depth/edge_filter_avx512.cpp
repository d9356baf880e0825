// EdgeFilter on the kAvx512 path, thirty-two pixels per step (AVX-512BW)
// through the vector pixels of edge_filter_kernel.h: on a core that executes
// 512-bit operations at full width their two dozen operations per step cover
// twice the pixels of the AVX2 step. The band's limit is one word permute of
// the band index, which the mean's high product leaves in the high byte of
// each lane; the decision is an unsigned compare into a mask register and
// one masked move.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "depth/edge_filter.h"
#include "depth/edge_filter_kernel.h"

namespace zebapi {
namespace detail {
namespace {

struct Avx512EdgeOps {
    using V = __m512i;
    static constexpr std::size_t kLanes = 32;
    static V Load(const unsigned short* p) { return _mm512_loadu_si512(p); }
    static void Store(unsigned short* p, V v) { _mm512_storeu_si512(p, v); }
    static V Set(short v) { return _mm512_set1_epi16(v); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    static V AddSat(V a, V b) { return _mm512_adds_epu16(a, b); }
    static V Avg(V a, V b) { return _mm512_avg_epu16(a, b); }
    static V ShiftRight2(V a) { return _mm512_srli_epi16(a, 2); }
    static V MinU(V a, V b) { return _mm512_min_epu16(a, b); }
    static V PackSaturate(V a, V b) { return _mm512_packs_epi16(a, b); }
    static V InterleaveLow8(V a, V b) { return _mm512_unpacklo_epi8(a, b); }
    static V InterleaveHigh8(V a, V b) { return _mm512_unpackhi_epi8(a, b); }
    static V Abs8(V a) { return _mm512_abs_epi8(a); }
    static V MulAddBytes(V a, V b) { return _mm512_maddubs_epi16(a, b); }

    // The high product whose high byte is the band index.
    static V BandScaled(V m) { return _mm512_mulhi_epu16(m, Set(kEdgeBandScale)); }
    static bool AtMost16000(V m) { return _mm512_test_epi16_mask(BandScaled(m), Set(static_cast<short>(0xF000))) == 0; }
    static V BandLimit(V m) {
        // The band index (below 16) picks (t + 1)^2 by one word permute.
        const V limits = _mm512_setr_epi32(31 * 31 | 41 * 41 << 16, 31 * 31 | 51 * 51 << 16, 61 * 61 | 81 * 81 << 16,
                                           81 * 81 | 81 * 81 << 16, 81 * 81 | 81 * 81 << 16, 81 * 81 | 81 * 81 << 16,
                                           81 * 81 | 81 * 81 << 16, 81 * 81 | 81 * 81 << 16, 0, 0, 0, 0, 0, 0, 0, 0);
        return _mm512_permutexvar_epi16(_mm512_srli_epi16(BandScaled(m), 8), limits);
    }
    static V SquaredSpread(V wc, V wr, V wb, V wd) { return BytePairSquaredSpread<Avx512EdgeOps>(wc, wr, wb, wd); }
    static V Keep(V q, V limit, V c) { return _mm512_maskz_mov_epi16(_mm512_cmplt_epu16_mask(q, limit), c); }
};

}  // namespace

// Output pixel i of rows 0 .. h - 3 reads input pixels i, i + 1, i + w and
// i + w + 1 of the image taken as one array (at a row's end the right-hand
// neighbours are the next rows' first pixels), so those rows are one span,
// filtered in place front to back. Each 64-byte store that straddles two
// cache lines costs the write of both: from DRAM the filter took 78 us per
// 640 x 480 image 16 bytes past a line's start and 43 us on a line's start
// (Zen 5; 35 us from the cache either way). So the steps start at the first
// line boundary. The pixels before it and the ragged end are each one step
// computed before any store (all its inputs still unfiltered) and written
// under a mask after the aligned steps.
std::size_t EdgeFilterSpanAvx512(unsigned short* c, std::size_t count, std::size_t w, std::size_t imagePixels) {
    using O = Avx512EdgeOps;
    constexpr std::size_t L = O::kLanes;
    if (count < L) return 0;
    auto keep = [c, w](std::size_t x) { return EdgeKeepAt<O>(c + x, w); };
    // An odd address never meets a line boundary: the steps then stay
    // unaligned from pixel 0.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(c) % 64;
    const std::size_t start = offset % 2 != 0 ? 0 : (64 - offset) % 64 / sizeof(unsigned short);
    const std::size_t end = start + (count - start) / L * L;
    const __m512i head = keep(0);
    const __m512i tail = keep(count - L);
    // The row four below the lower row read is fetched on the way, while the
    // image has one (see EdgeKeepRow; two below, as the rows of the narrower
    // steps fetch, took 45-46 us from DRAM here against 41-42 us).
    const std::size_t ahead = 5 * w;
    const std::size_t prefetchEnd = imagePixels > ahead ? imagePixels - ahead : 0;
    for (std::size_t x = start; x < end; x += L) {
        if (x < prefetchEnd) __builtin_prefetch(c + x + ahead, 0, 3);
        O::Store(c + x, keep(x));
    }
    // Lanes 0 .. start - 1 of the first step; of the last (pixels count - L
    // .. count - 1), those from `end` on. Masks of a 64-bit shift: a count of
    // 32 is a whole (or empty) mask.
    const __mmask32 headLanes = static_cast<__mmask32>((std::uint64_t{1} << start) - 1);
    const __mmask32 tailLanes = static_cast<__mmask32>(~std::uint64_t{0} << (end - (count - L)));
    _mm512_mask_storeu_epi16(c, headLanes, head);
    _mm512_mask_storeu_epi16(c + (count - L), tailLanes, tail);
    return count;
}

}  // namespace detail
}  // namespace zebapi

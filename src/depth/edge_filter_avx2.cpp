// EdgeFilter rows, sixteen pixels per step (AVX2), through the vector pixels
// of edge_filter_kernel.h: the squared spread from signed-byte deviations
// (two pixels' worth of squares per multiply-add), and the band's limit as one
// byte shuffle of the band index, which the mean's high product leaves in the
// high byte of each lane.
#include <immintrin.h>

#include <cstddef>

#include "depth/edge_filter.h"
#include "depth/edge_filter_kernel.h"

namespace zebapi {
namespace detail {
namespace {

struct Avx2EdgeOps {
    using V = __m256i;
    static constexpr std::size_t kLanes = 16;
    static V Load(const unsigned short* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(unsigned short* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V Set(short v) { return _mm256_set1_epi16(v); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V AddSat(V a, V b) { return _mm256_adds_epu16(a, b); }
    static V Avg(V a, V b) { return _mm256_avg_epu16(a, b); }
    static V ShiftRight2(V a) { return _mm256_srli_epi16(a, 2); }
    static V MinU(V a, V b) { return _mm256_min_epu16(a, b); }
    static V PackSaturate(V a, V b) { return _mm256_packs_epi16(a, b); }
    static V InterleaveLow8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V InterleaveHigh8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V Abs8(V a) { return _mm256_abs_epi8(a); }
    static V MulAddBytes(V a, V b) { return _mm256_maddubs_epi16(a, b); }

    // The high product whose high byte is the band index.
    static V BandScaled(V m) { return _mm256_mulhi_epu16(m, Set(kEdgeBandScale)); }
    static bool AtMost16000(V m) { return _mm256_testz_si256(BandScaled(m), Set(static_cast<short>(0xF000))) != 0; }
    static V BandLimit(V m) {
        // Byte shuffle: the high byte of each lane (the band, below 16)
        // picks t + 1; the low byte picks whatever, shifted out.
        const V next = _mm256_setr_epi8(31, 41, 31, 51, 61, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81,  //
                                        31, 41, 31, 51, 61, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81);
        const V t1 = _mm256_srli_epi16(_mm256_shuffle_epi8(next, BandScaled(m)), 8);
        return _mm256_mullo_epi16(t1, t1);
    }
    static V SquaredSpread(V wc, V wr, V wb, V wd) { return BytePairSquaredSpread<Avx2EdgeOps>(wc, wr, wb, wd); }
    // Unsigned q < limit: q capped at 32767 compares as signed.
    static V Keep(V q, V limit, V c) {
        return _mm256_and_si256(_mm256_cmpgt_epi16(limit, _mm256_min_epu16(q, Set(0x7FFF))), c);
    }
};

}  // namespace

std::size_t EdgeFilterRowAvx2(unsigned short* c, std::size_t w, const unsigned short* ahead) {
    return EdgeKeepRow<Avx2EdgeOps>(c, w, 0, ahead);
}

}  // namespace detail
}  // namespace zebapi

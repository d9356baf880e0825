// EdgeFilter rows, sixteen pixels per step (AVX2), through the vector row of
// edge_filter_kernel.h. AVX2 has unsigned 16-bit min and max, and looks the
// band's limit up by the band index floor((m - 1) / 1000), capped at 5, with
// one byte shuffle instead of a chain of selects.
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
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V ShiftRight2(V a) { return _mm256_srli_epi16(a, 2); }
    static V MulLow(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V AbsDiff(V a, V b) { return _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b)); }
    static V Min(V a, V b) { return _mm256_min_epu16(a, b); }
    static V Less(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
    static V BandLimit(V m) {
        // Band index floor((m - 1) / 1000) for m in 1 .. 5001 (0 for m = 0):
        // 4195 / 2^22 approximates 1 / 1000 closely enough to be exact there.
        const V x = _mm256_min_epu16(_mm256_subs_epu16(m, Set(1)), Set(5000));
        const V band = _mm256_srli_epi16(_mm256_mulhi_epu16(x, Set(4195)), 6);
        // Byte indices 2 * band and 2 * band + 1 into the table of (t + 1)^2.
        const V index = _mm256_add_epi16(_mm256_mullo_epi16(band, Set(0x0202)), Set(0x0100));
        const V limits = _mm256_setr_epi16(31 * 31, 41 * 41, 31 * 31, 51 * 51, 61 * 61, 81 * 81, 0, 0,
                                           31 * 31, 41 * 41, 31 * 31, 51 * 51, 61 * 61, 81 * 81, 0, 0);
        return _mm256_shuffle_epi8(limits, index);
    }
};

}  // namespace

std::size_t EdgeFilterRowAvx2(unsigned short* c, std::size_t w, const unsigned short* ahead) {
    return EdgeKeepRow<Avx2EdgeOps>(c, w, 0, ahead);
}

}  // namespace detail
}  // namespace zebapi

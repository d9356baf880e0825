// EdgeFilter rows, sixteen pixels per step (AVX2). The same exact reasoning
// as the SSE2 form (capped deviations, 16-bit squares, the spread compared as
// sum < (t + 1)^2), with the band's limit looked up by the band index
// floor((m - 1) / 1000), capped at 5, instead of a chain of selects.
#include <immintrin.h>

#include <cstddef>

#include "depth/edge_filter.h"

namespace zebapi {
namespace detail {
namespace {

inline __m256i Load16(const unsigned short* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

inline __m256i EdgeKeep16(__m256i c, __m256i r, __m256i b, __m256i d) {
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i quarters = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(c, 2), _mm256_srli_epi16(r, 2)),
                                              _mm256_add_epi16(_mm256_srli_epi16(b, 2), _mm256_srli_epi16(d, 2)));
    const __m256i rests = _mm256_add_epi16(_mm256_add_epi16(_mm256_and_si256(c, three), _mm256_and_si256(r, three)),
                                           _mm256_add_epi16(_mm256_and_si256(b, three), _mm256_and_si256(d, three)));
    const __m256i m = _mm256_add_epi16(quarters, _mm256_srli_epi16(rests, 2));
    const __m256i cap = _mm256_set1_epi16(81);
    auto dev = [&](__m256i v) {
        return _mm256_min_epu16(_mm256_sub_epi16(_mm256_max_epu16(v, m), _mm256_min_epu16(v, m)), cap);
    };
    const __m256i dc = dev(c), dr = dev(r), db = dev(b), dd = dev(d);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(dc, dc), _mm256_mullo_epi16(dr, dr)),
                                         _mm256_add_epi16(_mm256_mullo_epi16(db, db), _mm256_mullo_epi16(dd, dd)));
    // Band index floor((m - 1) / 1000) for m in 1 .. 5001 (0 for m = 0):
    // 4195 / 2^22 approximates 1 / 1000 closely enough to be exact there.
    const __m256i x = _mm256_min_epu16(_mm256_subs_epu16(m, _mm256_set1_epi16(1)), _mm256_set1_epi16(5000));
    const __m256i band = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(4195)), 6);
    // Byte indices 2 * band and 2 * band + 1 into the table of (t + 1)^2.
    const __m256i index = _mm256_add_epi16(_mm256_mullo_epi16(band, _mm256_set1_epi16(0x0202)),
                                           _mm256_set1_epi16(0x0100));
    const __m256i limits = _mm256_setr_epi16(31 * 31, 41 * 41, 31 * 31, 51 * 51, 61 * 61, 81 * 81, 0, 0,
                                             31 * 31, 41 * 41, 31 * 31, 51 * 51, 61 * 61, 81 * 81, 0, 0);
    const __m256i limit = _mm256_shuffle_epi8(limits, index);
    return _mm256_and_si256(_mm256_cmpgt_epi16(limit, sum), c);
}

}  // namespace

std::size_t EdgeFilterRowAvx2(unsigned short* c, std::size_t w) {
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i keep = EdgeKeep16(Load16(c + x), Load16(c + x + 1), Load16(c + x + w), Load16(c + x + w + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + x), keep);
    }
    return x;
}

}  // namespace detail
}  // namespace zebapi

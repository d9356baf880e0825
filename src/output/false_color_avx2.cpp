// False colour eight pixels at a time: the scale step in double precision
// with the same operations as the scalar form ((v - lo) / (hi - lo) * 1021,
// both differences exact in double), truncated, then looked up in the packed
// colour table and squeezed to three bytes per pixel.
#include <immintrin.h>

#include "output/false_color.h"

namespace zebapi {
namespace detail {

namespace {

constexpr std::size_t kLanes = 8;

// Scale steps of four pixels, or -1 where the range is degenerate.
inline __m128i Steps(__m128i v, __m128i lo, __m128i hi) {
    const __m256d dLo = _mm256_cvtepi32_pd(lo);
    const __m256d num = _mm256_sub_pd(_mm256_cvtepi32_pd(v), dLo);
    const __m256d den = _mm256_sub_pd(_mm256_cvtepi32_pd(hi), dLo);
    const __m256d q = _mm256_mul_pd(_mm256_div_pd(num, den), _mm256_set1_pd(kFalseColorSteps));
    const __m128i k = _mm256_cvttpd_epi32(q);
    return _mm_blendv_epi8(k, _mm_set1_epi32(-1), _mm_cmpeq_epi32(hi, lo));
}

}  // namespace

std::size_t FalseColorAvx2(const std::uint16_t* depth, std::size_t count, int minDistance,
                           int maxDistance, std::uint8_t* rgb) {
    const int* table = reinterpret_cast<const int*>(FalseColorTable());
    const __m256i minD = _mm256_set1_epi32(minDistance);
    const __m256i maxD = _mm256_set1_epi32(maxDistance);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i)));
        const __m256i lo = _mm256_min_epi32(v, minD);
        const __m256i hi = _mm256_max_epi32(v, maxD);
        const __m128i k0 = Steps(_mm256_castsi256_si128(v), _mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi));
        const __m128i k1 = Steps(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(lo, 1),
                                 _mm256_extracti128_si256(hi, 1));
        __m256i entry = _mm256_add_epi32(_mm256_set_m128i(k1, k0), one);
        entry = _mm256_blendv_epi8(entry, _mm256_set1_epi32(kFalseColorNoDepthEntry), _mm256_cmpeq_epi32(v, zero));
        entry = _mm256_blendv_epi8(entry, _mm256_set1_epi32(kFalseColorSaturatedEntry), _mm256_cmpeq_epi32(v, one));
        const __m256i colours = _mm256_i32gather_epi32(table, entry, 4);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(colours, squeeze), join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * i), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rgb + 3 * i + 16), _mm256_extracti128_si256(packed, 1));
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

// The remap gather from a BGR image with AVX2, eight destination pixels per
// step.
#include <immintrin.h>

#include <cstddef>

#include "geometry/color_undistortion.h"
#include "support/color_kernels.h"

namespace zebtest {
namespace {

constexpr std::size_t kLanes = 8;

// Eight table entries to 24 bytes taken from a 3-byte-per-pixel image. Each
// pixel is fetched as a 4-byte word from its first byte; the image's last
// pixel is fetched from one byte earlier so that no read passes its end.
inline void GatherBgrStep(const std::uint8_t* src, __m256i entries, __m256i width, __m256i height,
                          __m256i lastPixel, std::uint8_t* dst) {
    __m256i x = _mm256_and_si256(entries, _mm256_set1_epi32(0xFFFF));
    __m256i y = _mm256_srli_epi32(entries, 16);
    const __m256i valid = _mm256_and_si256(_mm256_cmpgt_epi32(width, x), _mm256_cmpgt_epi32(height, y));
    x = _mm256_and_si256(x, valid);
    y = _mm256_and_si256(y, valid);
    const __m256i pixel = _mm256_add_epi32(_mm256_mullo_epi32(y, width), x);
    const __m256i isLast = _mm256_cmpeq_epi32(pixel, lastPixel);
    const __m256i offset = _mm256_add_epi32(_mm256_add_epi32(pixel, _mm256_add_epi32(pixel, pixel)), isLast);
    __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), offset, 1);
    word = _mm256_srlv_epi32(word, _mm256_and_si256(isLast, _mm256_set1_epi32(8)));
    word = _mm256_and_si256(word, valid);
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(word, squeeze),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(packed, 1));
}

}  // namespace

void RemapGatherBgrAvx2(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                        std::size_t count, std::uint8_t* dst) {
    const __m256i width = _mm256_set1_epi32(srcWidth);
    const __m256i height = _mm256_set1_epi32(srcHeight);
    const __m256i lastPixel = _mm256_set1_epi32(srcWidth * srcHeight - 1);
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        GatherBgrStep(src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)), width, height, lastPixel,
                      dst + 3 * i);
    if (i == count) return;
    alignas(32) std::uint32_t entries[kLanes];
    std::uint8_t out[3 * kLanes];
    const std::size_t rest = count - i;
    for (std::size_t k = 0; k < kLanes; ++k) entries[k] = k < rest ? table[i + k] : zebapi::detail::kRemapOutside;
    GatherBgrStep(src, _mm256_load_si256(reinterpret_cast<const __m256i*>(entries)), width, height, lastPixel, out);
    for (std::size_t k = 0; k < 3 * rest; ++k) dst[3 * i + k] = out[k];
}

}  // namespace zebtest

// Remap gathers with AVX2, eight destination pixels per step: from a BGR
// image, and fused with NV12 conversion (luma and chroma fetched by gathers,
// converted with the same integer arithmetic as the scalar form).
#include <immintrin.h>

#include <cstddef>

#include "simd/nv12.h"
#include "simd/remap_table.h"

namespace zebapi {
namespace detail {
namespace {

using C = Nv12Coefficients;
constexpr std::size_t kLanes = 8;

// Eight table entries to 24 BGR bytes at dst.
inline void GatherStep(const std::uint8_t* nv12, __m256i entries, __m256i width, __m256i height,
                       __m256i lumaSize, std::uint8_t* dst) {
    __m256i x = _mm256_and_si256(entries, _mm256_set1_epi32(0xFFFF));
    __m256i y = _mm256_srli_epi32(entries, 16);
    const __m256i valid = _mm256_and_si256(_mm256_cmpgt_epi32(width, x), _mm256_cmpgt_epi32(height, y));
    x = _mm256_and_si256(x, valid);  // border lanes read pixel (0, 0) and are cleared below
    y = _mm256_and_si256(y, valid);
    const __m256i lumaIndex = _mm256_add_epi32(_mm256_mullo_epi32(y, width), x);
    // Chroma pair at lumaSize + (y / 2) * width + (x & ~1); the gather reads the
    // four bytes ending with the pair so that it never passes the frame's end.
    const __m256i pairIndex = _mm256_add_epi32(
        _mm256_add_epi32(lumaSize, _mm256_mullo_epi32(_mm256_srli_epi32(y, 1), width)),
        _mm256_and_si256(x, _mm256_set1_epi32(~1)));
    const int* base = reinterpret_cast<const int*>(nv12);
    const __m256i lumaWord = _mm256_i32gather_epi32(base, lumaIndex, 1);
    const __m256i pairWord = _mm256_i32gather_epi32(base, _mm256_sub_epi32(pairIndex, _mm256_set1_epi32(2)), 1);
    const __m256i luma = _mm256_and_si256(lumaWord, _mm256_set1_epi32(0xFF));
    const __m256i u = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(pairWord, 16), _mm256_set1_epi32(0xFF)),
                                       _mm256_set1_epi32(128));
    const __m256i v = _mm256_sub_epi32(_mm256_srli_epi32(pairWord, 24), _mm256_set1_epi32(128));

    const __m256i round = _mm256_set1_epi32(C::kRound);
    const __m256i yy = _mm256_mullo_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(luma, _mm256_set1_epi32(16)), _mm256_setzero_si256()),
        _mm256_set1_epi32(C::kY));
    const __m256i rTerm = _mm256_add_epi32(round, _mm256_mullo_epi32(v, _mm256_set1_epi32(C::kVtoR)));
    const __m256i gTerm = _mm256_add_epi32(_mm256_add_epi32(round, _mm256_mullo_epi32(v, _mm256_set1_epi32(C::kVtoG))),
                                           _mm256_mullo_epi32(u, _mm256_set1_epi32(C::kUtoG)));
    const __m256i bTerm = _mm256_add_epi32(round, _mm256_mullo_epi32(u, _mm256_set1_epi32(C::kUtoB)));
    const __m256i lo = _mm256_setzero_si256();
    const __m256i hi = _mm256_set1_epi32(255);
    auto channel = [&](__m256i term) {
        const __m256i c = _mm256_srai_epi32(_mm256_add_epi32(yy, term), C::kShift);
        return _mm256_and_si256(_mm256_min_epi32(_mm256_max_epi32(c, lo), hi), valid);
    };
    const __m256i bgr0 = _mm256_or_si256(
        _mm256_or_si256(channel(bTerm), _mm256_slli_epi32(channel(gTerm), 8)), _mm256_slli_epi32(channel(rTerm), 16));
    // Drop every fourth byte within each 128-bit half, then join the halves.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bgr0, squeeze),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(packed, 1));
}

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
    for (std::size_t k = 0; k < kLanes; ++k) entries[k] = k < rest ? table[i + k] : kRemapOutside;
    GatherBgrStep(src, _mm256_load_si256(reinterpret_cast<const __m256i*>(entries)), width, height, lastPixel, out);
    for (std::size_t k = 0; k < 3 * rest; ++k) dst[3 * i + k] = out[k];
}

void RemapGatherNv12ToBgrAvx2(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                              const std::uint32_t* table, std::size_t count, std::uint8_t* dst) {
    const __m256i width = _mm256_set1_epi32(srcWidth);
    const __m256i height = _mm256_set1_epi32(srcHeight);
    const __m256i lumaSize = _mm256_set1_epi32(srcWidth * srcHeight);
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        GatherStep(nv12, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)), width, height, lumaSize,
                   dst + 3 * i);
    if (i == count) return;
    // Tail: pad the entries with border markers and copy out what is needed.
    alignas(32) std::uint32_t entries[kLanes];
    std::uint8_t out[3 * kLanes];
    const std::size_t rest = count - i;
    for (std::size_t k = 0; k < kLanes; ++k) entries[k] = k < rest ? table[i + k] : kRemapOutside;
    GatherStep(nv12, _mm256_load_si256(reinterpret_cast<const __m256i*>(entries)), width, height, lumaSize, out);
    for (std::size_t k = 0; k < 3 * rest; ++k) dst[3 * i + k] = out[k];
}

}  // namespace detail
}  // namespace zebapi

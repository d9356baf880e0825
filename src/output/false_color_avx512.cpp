// False colour from the value in integer arithmetic (see
// FalseColorArithmeticRange) with 512-bit vectors, thirty-two pixels at a
// time: the AVX2 form's operations in twice the lanes, its selects as masked
// moves, and its byte interleave as two permutes across the whole register
// (VBMI), which the cores with full-width AVX-512 execute as one operation
// each.
#include <immintrin.h>

#include "output/false_color.h"

namespace zebapi {
namespace detail {

__attribute__((target("avx512vbmi"))) std::size_t FalseColorArithmeticAvx512(
    const std::uint16_t* depth, std::size_t count, int minDistance, int maxDistance, FalseColorDivisor divisor,
    std::uint8_t* rgb) {
    const __m512i lo = _mm512_set1_epi16(static_cast<short>(minDistance));
    const __m512i hi = _mm512_set1_epi16(static_cast<short>(maxDistance));
    const __m512i mulHigh = _mm512_set1_epi16(static_cast<short>(divisor.high));
    const __m512i mulLow = _mm512_set1_epi16(static_cast<short>(divisor.low));
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i zero = _mm512_setzero_si512();
    auto c16 = [](int v) { return _mm512_set1_epi16(static_cast<short>(v)); };
    // After the packs, 128-bit lane j holds the red of pixels 8j .. 8j + 7 in
    // its bytes 0 .. 7 and their green in 8 .. 15 (register rg), their blue
    // in bytes 0 .. 7 (register bb, selected by index bit 6). Output byte o
    // is channel o % 3 of pixel o / 3.
    alignas(64) std::uint8_t index[2][64];
    for (int o = 0; o < 128; ++o) {
        const int pixel = o / 3, channel = o % 3, lane = pixel / 8, slot = pixel % 8;
        const int source = channel == 0 ? 16 * lane + slot : channel == 1 ? 16 * lane + 8 + slot : 64 + 16 * lane + slot;
        index[o / 64][o % 64] = static_cast<std::uint8_t>(o < 96 ? source : 0);
    }
    const __m512i first = _mm512_load_si512(index[0]);
    const __m512i second = _mm512_load_si512(index[1]);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(depth + i) + kFalseColorPrefetchBytes, _MM_HINT_T0);
        const __m512i d = _mm512_loadu_si512(depth + i);
        const __m512i a = _mm512_subs_epu16(_mm512_min_epu16(d, hi), lo);
        const __m512i t = _mm512_mulhi_epu16(a, mulLow);
        const __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(a, mulHigh), t);
        const __m512i high = _mm512_mulhi_epu16(a, mulHigh);
        const __m512i k = _mm512_mask_add_epi16(high, _mm512_cmplt_epu16_mask(sum, t), high, one);
        __m512i r = _mm512_min_epi16(_mm512_add_epi16(k, c16(127)), _mm512_sub_epi16(c16(638), k));
        __m512i g = _mm512_min_epi16(_mm512_sub_epi16(k, c16(128)), _mm512_sub_epi16(c16(893), k));
        __m512i b = _mm512_mask_mov_epi16(_mm512_sub_epi16(k, c16(383)), _mm512_cmpgt_epi16_mask(k, c16(893)), c16(128));
        const __mmask32 saturated = _mm512_cmpeq_epi16_mask(d, one);
        const __mmask32 special = _mm512_cmpeq_epi16_mask(d, zero) | saturated;
        r = _mm512_mask_mov_epi16(r, special, _mm512_maskz_mov_epi16(saturated, c16(127)));
        g = _mm512_mask_mov_epi16(g, special, zero);
        b = _mm512_mask_mov_epi16(b, special, _mm512_maskz_mov_epi16(saturated, c16(170)));
        const __m512i rg = _mm512_packus_epi16(r, g);
        const __m512i bb = _mm512_packus_epi16(b, b);
        std::uint8_t* out = rgb + 3 * i;
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(rg, first, bb));
        _mm512_mask_storeu_epi8(out + 64, 0xFFFFFFFFull, _mm512_permutex2var_epi8(rg, second, bb));
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

// False colour from the value in integer arithmetic (see
// FalseColorArithmeticRange) with 512-bit vectors, thirty-two pixels at a
// time: the channels of false_color_kernel.h in twice the AVX2 form's lanes,
// its selects as masked moves, and its byte interleave as two permutes across the whole register
// (VBMI), which the cores with full-width AVX-512 execute as one operation
// each.
#include <immintrin.h>

#include "output/false_color.h"
#include "output/false_color_kernel.h"

namespace zebapi {
namespace detail {

namespace {

struct Avx512ColorOps {
    using V = __m512i;
    using M = __mmask32;
    static V Set(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static V MinU(V a, V b) { return _mm512_min_epu16(a, b); }
    static V SubsU(V a, V b) { return _mm512_subs_epu16(a, b); }
    static V MulLo(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V MulHiU(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V MinS(V a, V b) { return _mm512_min_epi16(a, b); }
    static M Equal(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static M Greater(V a, V b) { return _mm512_cmpgt_epi16_mask(a, b); }
    static V Select(M m, V yes, V no) { return _mm512_mask_mov_epi16(no, m, yes); }
    static V AddCarry(V high, V sum, V t) {
        return _mm512_mask_add_epi16(high, _mm512_cmplt_epu16_mask(sum, t), high, Set(1));
    }
};

}  // namespace

__attribute__((target("avx512vbmi"))) std::size_t FalseColorArithmeticAvx512(
    const std::uint16_t* depth, std::size_t count, int minDistance, int maxDistance, FalseColorDivisor divisor,
    std::uint8_t* rgb) {
    using O = Avx512ColorOps;
    const __m512i lo = O::Set(minDistance), hi = O::Set(maxDistance);
    const __m512i mulHigh = O::Set(divisor.high), mulLow = O::Set(divisor.low);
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
        const FalseColorChannels<O> c = FalseColorFromValues<O>(_mm512_loadu_si512(depth + i), lo, hi, mulHigh, mulLow);
        const __m512i rg = _mm512_packus_epi16(c.r, c.g);
        const __m512i bb = _mm512_packus_epi16(c.b, c.b);
        std::uint8_t* out = rgb + 3 * i;
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(rg, first, bb));
        _mm512_mask_storeu_epi8(out + 64, 0xFFFFFFFFull, _mm512_permutex2var_epi8(rg, second, bb));
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

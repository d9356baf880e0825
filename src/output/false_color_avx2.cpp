// False colour with AVX2: the colour computed from each value in 16-bit
// integer lanes where the range allows it (see FalseColorArithmeticRange),
// else the value table's scale steps four values at a time
// in double precision with the same operations as the scalar form
// ((v - lo) / (hi - lo) * 1021, both differences exact in double, truncated),
// and the pixels through that table, squeezed to three bytes per pixel: eight
// at a time from single loads, or sixteen at a time from gathers on the cores
// where gathers are the faster way.
#include <immintrin.h>

#include "output/false_color.h"
#include "output/false_color_kernel.h"

namespace zebapi {
namespace detail {

int FalseColorValuesAvx2(int v0, int top, int minDistance, int maxDistance, std::uint32_t* table) {
    const int* steps = reinterpret_cast<const int*>(FalseColorTable());
    const __m128i minD = _mm_set1_epi32(minDistance);
    const __m128i maxD = _mm_set1_epi32(maxDistance);
    const __m256d scale = _mm256_set1_pd(kFalseColorSteps);
    int v = v0;
    for (; v + 4 <= top; v += 4) {
        const __m128i values = _mm_add_epi32(_mm_set1_epi32(v), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i lo = _mm_min_epi32(values, minD);
        const __m128i hi = _mm_max_epi32(values, maxD);
        const __m256d dLo = _mm256_cvtepi32_pd(lo);
        const __m256d num = _mm256_sub_pd(_mm256_cvtepi32_pd(values), dLo);
        const __m256d den = _mm256_sub_pd(_mm256_cvtepi32_pd(hi), dLo);
        __m128i k = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_div_pd(num, den), scale));
        k = _mm_blendv_epi8(k, _mm_set1_epi32(-1), _mm_cmpeq_epi32(hi, lo));  // degenerate range
        const __m128i colours = _mm_i32gather_epi32(steps, _mm_add_epi32(k, _mm_set1_epi32(1)), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table + v), colours);
    }
    return v;
}

namespace {

// Eight packed colours (red | green << 8 | blue << 16) squeezed to their 24
// bytes, which fill the low 24 bytes of the result; the rest are 0.
inline __m256i SqueezeColours(__m256i colours) {
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(colours, squeeze), join);
}

}  // namespace

std::size_t FalseColorPixelsAvx2(const std::uint16_t* depth, std::size_t count, const std::uint32_t* table,
                                 int top, std::uint8_t* rgb) {
    const int* entries = reinterpret_cast<const int*>(table);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Eight single loads: faster than a gather where gathers are slow
        // (see FalseColorGatherFaster).
        const std::uint16_t* d = depth + i;
        auto at = [&](int k) { return entries[d[k] < top ? d[k] : top]; };
        __m128i lo = _mm_cvtsi32_si128(at(0));
        __m128i hi = _mm_cvtsi32_si128(at(4));
        lo = _mm_insert_epi32(lo, at(1), 1);
        hi = _mm_insert_epi32(hi, at(5), 1);
        lo = _mm_insert_epi32(lo, at(2), 2);
        hi = _mm_insert_epi32(hi, at(6), 2);
        lo = _mm_insert_epi32(lo, at(3), 3);
        hi = _mm_insert_epi32(hi, at(7), 3);
        const __m256i packed = SqueezeColours(_mm256_set_m128i(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * i), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rgb + 3 * i + 16), _mm256_extracti128_si256(packed, 1));
    }
    return i;
}

std::size_t FalseColorPixelsGatherAvx2(const std::uint16_t* depth, std::size_t count, const std::uint32_t* table,
                                       int top, std::uint8_t* rgb) {
    const int* entries = reinterpret_cast<const int*>(table);
    const __m256i last = _mm256_set1_epi32(top);
    auto colours = [&](const std::uint16_t* d) {
        const __m256i values = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)));
        const __m256i c = _mm256_i32gather_epi32(entries, _mm256_min_epu32(values, last), 4);
        return SqueezeColours(c);
    };
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i first = colours(depth + i);
        const __m256i second = colours(depth + i + 8);
        std::uint8_t* out = rgb + 3 * i;
        // The first store's last 8 bytes are overwritten by the second
        // group's; all 48 bytes stay inside these sixteen pixels.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(second));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
    }
    return i;
}

namespace {

struct Avx2ColorOps {
    using V = __m256i;
    using M = __m256i;  // all ones in the lanes that hold
    static V Set(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V MinU(V a, V b) { return _mm256_min_epu16(a, b); }
    static V SubsU(V a, V b) { return _mm256_subs_epu16(a, b); }
    static V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V MulHiU(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V MinS(V a, V b) { return _mm256_min_epi16(a, b); }
    static M Equal(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static M Greater(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V Select(M m, V yes, V no) { return _mm256_blendv_epi8(no, yes, m); }
    static V AddCarry(V high, V sum, V t) {
        // No carry where sum >= t: high + 1 - 1 there.
        const V noCarry = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, t), sum);
        return _mm256_add_epi16(_mm256_add_epi16(high, Set(1)), noCarry);
    }
};

}  // namespace

std::size_t FalseColorArithmeticAvx2(const std::uint16_t* depth, std::size_t count, int minDistance,
                                     int maxDistance, FalseColorDivisor divisor, std::uint8_t* rgb) {
    using O = Avx2ColorOps;
    const __m256i lo = O::Set(minDistance), hi = O::Set(maxDistance);
    const __m256i mulHigh = O::Set(divisor.high), mulLow = O::Set(divisor.low);
    // Bytes of the 24-byte run of each lane's eight pixels (red, green, blue
    // in turn): the first 16 and the last 8, from the packed red | green
    // register and the packed blue one.
    const __m256i firstRg = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5,
                                             0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m256i firstB = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1,
                                            -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i lastRg = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i lastB = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(depth + i) + kFalseColorPrefetchBytes, _MM_HINT_T0);
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(depth + i));
        const FalseColorChannels<O> c = FalseColorFromValues<O>(d, lo, hi, mulHigh, mulLow);
        // packus clamps each channel to 0 .. 255.
        const __m256i rg = _mm256_packus_epi16(c.r, c.g);
        const __m256i bb = _mm256_packus_epi16(c.b, c.b);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rg, firstRg), _mm256_shuffle_epi8(bb, firstB));
        const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(rg, lastRg), _mm256_shuffle_epi8(bb, lastB));
        std::uint8_t* out = rgb + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(last, 1));
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

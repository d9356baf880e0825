// False colour with AVX2: the colour computed from each value in 16-bit
// integer lanes where the range allows it (see FalseColorArithmeticRange),
// thirty-two pixels a step, the channels as differences of saturated bytes
// and interleaved by in-lane byte shuffles and blends; else the value
// table's scale steps four values at a time in double precision with the
// same operations as the scalar form ((v - lo) / (hi - lo) * 1021, both
// differences exact in double, truncated), and the pixels through that
// table, squeezed to three bytes per pixel: eight
// at a time from single loads, or sixteen at a time from gathers on the cores
// where gathers are the faster way.
#include <immintrin.h>

#include "output/false_color.h"
#include "simd/lookup_avx2.h"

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
        const __m256 entriesOf = InsertEightLanes([&](int k) {
            return _mm_castsi128_ps(_mm_loadu_si32(entries + (d[k] < top ? d[k] : top)));
        });
        const __m256i packed = SqueezeColours(_mm256_castps_si256(entriesOf));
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

// The words of sixteen pixels that the byte packs turn into colours, over a
// range accepted by FalseColorArithmeticRange.
//
// Step k = (a * M) >> 32 as in false_color.h, a = v - minDistance: a * high
// gives its high half ph and low half pl, t = (a * low) >> 16, and
// k = ph + the carry out of pl + t. The narrow form takes that carry from the
// rounding average (pl + t + 1) >> 1, whose bit 15 is the carry out of
// pl + t + 1: it computes floor((a * M + e) / 2^32) with 0 < e <= 2^16, as
// (t + 1) 2^16 exceeds a * low by at most 2^16. Against the exact quotient
// x = 1021 a / D that adds less than D / 2^32 + 2^-16, which is at most 1 / D
// (the least distance from a non-integer x to the next integer) for
// D <= 40503, so k is still floor(x) for 0 <= a <= D. The narrow form also
// leaves the values above maxDistance unclamped: with D >= 2043 every
// a < 2^16 gives k < 32768, and every a > D a step beyond 893. The wide form
// clamps v to maxDistance and takes the exact carry (the wrapped pl + t
// below t).
//
// The channels are differences of saturated windows of the step,
// sat(x) = clamp(x, 0, 255) (the unsigned byte pack):
//   red   = sat(k + 127) - sat(k - 383)
//   green = sat(k - 128) - sat(k - 638)
//   blue  = sat(k - 383), 128 beyond step 893,
// which are the ramps of the colour scale for 0 <= k <= 893. For
// 894 <= k < 32768 the last three windows are 255, so red and green are 0
// whatever the first window holds (k + 127 wraps to a negative word from
// k = 32641 on), and blue is set to 128. Value 0 has step 0 (a <= 1 <
// D / 1021) and the colour (127, 0, 0) so far: its first window is cleared by
// the sign of the value (psignw), leaving black. The narrow form takes that
// sign from v itself, negative for v >= 32768 > maxDistance only, where the
// first window does not matter; the wide form from v clamped to 32767. Value
// 1, saturated, has (127, 0, 0) so far and gets blue 170.
struct StepWindows {
    __m256i w0, w1, w2, w3;  // k + 127 (0 for value 0), k - 128, k - 383, k - 638
    __m256i far, saturated;  // all ones where k > 893, where v = 1
};

template <bool kNarrow, bool kFromZero>
inline StepWindows Windows(__m256i v, __m256i lo, __m256i hi, __m256i mulHigh, __m256i mulLow) {
    const __m256i x = kNarrow ? v : _mm256_min_epu16(v, hi);
    const __m256i a = kFromZero ? x : _mm256_subs_epu16(x, lo);
    const __m256i ph = _mm256_mulhi_epu16(a, mulHigh);
    const __m256i pl = _mm256_mullo_epi16(a, mulHigh);
    const __m256i t = _mm256_mulhi_epu16(a, mulLow);
    __m256i k;
    if (kNarrow) {
        k = _mm256_add_epi16(ph, _mm256_srli_epi16(_mm256_avg_epu16(pl, t), 15));
    } else {
        const __m256i sum = _mm256_add_epi16(pl, t);
        const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, t), sum);  // -1 where sum >= t
        k = _mm256_add_epi16(_mm256_add_epi16(ph, _mm256_set1_epi16(1)), noCarry);
    }
    const __m256i sign = kNarrow ? v : _mm256_min_epu16(x, _mm256_set1_epi16(0x7FFF));
    StepWindows w;
    w.w0 = _mm256_sign_epi16(_mm256_add_epi16(k, _mm256_set1_epi16(127)), sign);
    w.w1 = _mm256_sub_epi16(k, _mm256_set1_epi16(128));
    w.w2 = _mm256_sub_epi16(k, _mm256_set1_epi16(383));
    w.w3 = _mm256_sub_epi16(k, _mm256_set1_epi16(638));
    w.far = _mm256_cmpgt_epi16(k, _mm256_set1_epi16(893));
    w.saturated = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(1));
    return w;
}

// Interleave of three channels of 32 pixels, 128-bit lane L holding pixels
// 16 L .. 16 L + 15 in order, into their 96 bytes. The 48 bytes of a lane's
// pixels are three 16-byte chunks; output byte o of the lane (channel o % 3
// of pixel o / 3) sits at position o % 16 of chunk o / 16. For one channel
// those positions, 3 p + c mod 16 over its sixteen pixels p, are all
// different (3 is odd), so one byte shuffle per channel puts each of its
// bytes at its position in whichever chunk, and each chunk takes its bytes
// from the three shuffled channels by two blends.
struct Interleave {
    __m256i place[3];                // per channel: position -> pixel
    __m256i green[3], blue[3];       // per chunk: positions that take green, blue
    Interleave() {
        alignas(32) std::int8_t bytes[32];
        auto make = [&](auto byteAt) {
            for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::int8_t>(byteAt(i % 16));
            return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
        };
        for (int c = 0; c < 3; ++c) {
            place[c] = make([c](int pos) { return (pos - c + 16) * 11 % 16; });  // 11 = 1 / 3 mod 16
            green[c] = make([c](int pos) { return (16 * c + pos) % 3 == 1 ? -1 : 0; });
            blue[c] = make([c](int pos) { return (16 * c + pos) % 3 == 2 ? -1 : 0; });
        }
    }
    void Store(__m256i r, __m256i g, __m256i b, std::uint8_t* out) const {
        r = _mm256_shuffle_epi8(r, place[0]);
        g = _mm256_shuffle_epi8(g, place[1]);
        b = _mm256_shuffle_epi8(b, place[2]);
        __m256i chunk[3];
        for (int c = 0; c < 3; ++c) {
            chunk[c] = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, green[c]), b, blue[c]);
        }
        // Chunk c of lane L is bytes 48 L + 16 c .. + 15.
        const __m256i first = _mm256_inserti128_si256(chunk[0], _mm256_castsi256_si128(chunk[1]), 1);
        const __m256i second = _mm256_blend_epi32(chunk[2], chunk[0], 0xF0);
        const __m256i third = _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), third);
    }
};

template <bool kNarrow, bool kFromZero>
std::size_t ArithmeticSteps(const std::uint16_t* depth, std::size_t count, int minDistance, int maxDistance,
                            FalseColorDivisor divisor, std::uint8_t* rgb) {
    const __m256i lo = _mm256_set1_epi16(static_cast<short>(minDistance));
    const __m256i hi = _mm256_set1_epi16(static_cast<short>(maxDistance));
    const __m256i mulHigh = _mm256_set1_epi16(static_cast<short>(divisor.high));
    const __m256i mulLow = _mm256_set1_epi16(static_cast<short>(divisor.low));
    const Interleave interleave;
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const std::uint16_t* d = depth + i;
        _mm_prefetch(reinterpret_cast<const char*>(d) + kFalseColorPrefetchBytes, _MM_HINT_T0);
        // Pixels 0 .. 7 and 16 .. 23, then 8 .. 15 and 24 .. 31, so that the
        // packs leave pixels 0 .. 15 in the low lane and 16 .. 31 in the high.
        // (A 128-bit broadcast is a plain load; the blend of its high lane
        // is cheaper than an insert, which takes a shuffle unit.)
        auto load = [d](int first, int second) {
            return _mm256_blend_epi32(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + first))),
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + second))), 0xF0);
        };
        const StepWindows p = Windows<kNarrow, kFromZero>(load(0, 16), lo, hi, mulHigh, mulLow);
        const StepWindows q = Windows<kNarrow, kFromZero>(load(8, 24), lo, hi, mulHigh, mulLow);
        const __m256i s0 = _mm256_packus_epi16(p.w0, q.w0), s1 = _mm256_packus_epi16(p.w1, q.w1);
        const __m256i s2 = _mm256_packus_epi16(p.w2, q.w2), s3 = _mm256_packus_epi16(p.w3, q.w3);
        const __m256i r = _mm256_subs_epu8(s0, s2);
        const __m256i g = _mm256_subs_epu8(s1, s3);
        __m256i b = _mm256_blendv_epi8(s2, _mm256_set1_epi8(static_cast<char>(128)),
                                       _mm256_packs_epi16(p.far, q.far));
        b = _mm256_blendv_epi8(b, _mm256_set1_epi8(static_cast<char>(170)),
                               _mm256_packs_epi16(p.saturated, q.saturated));
        interleave.Store(r, g, b, rgb + 3 * i);
    }
    return i;
}

}  // namespace

std::size_t FalseColorArithmeticAvx2(const std::uint16_t* depth, std::size_t count, int minDistance,
                                     int maxDistance, FalseColorDivisor divisor, std::uint8_t* rgb) {
    const bool narrow = maxDistance <= 32767 && maxDistance - minDistance >= 2043;
    // The default range starts at 0, where a = v needs no subtraction.
    if (minDistance == 0) {
        return narrow ? ArithmeticSteps<true, true>(depth, count, minDistance, maxDistance, divisor, rgb)
                      : ArithmeticSteps<false, true>(depth, count, minDistance, maxDistance, divisor, rgb);
    }
    return narrow ? ArithmeticSteps<true, false>(depth, count, minDistance, maxDistance, divisor, rgb)
                  : ArithmeticSteps<false, false>(depth, count, minDistance, maxDistance, divisor, rgb);
}

}  // namespace detail
}  // namespace zebapi

// NV12 to BGR with AVX2: sixteen pixels of two luma rows per step, sharing
// their eight chroma pairs; the same integer arithmetic as the scalar form.
#include <immintrin.h>

#include <cstddef>

#include "simd/nv12.h"

namespace zebapi {
namespace detail {
namespace {

using C = Nv12Coefficients;
// Converts NV12 rows to BGR in overlapping-tail steps. The frame function walks rows in pairs, and
// the pair function computes the chroma terms of each step once and applies them to both luma
// rows. Each step adds luma to those terms in 32-bit lanes, shifts, narrows to one byte vector per
// channel and interleaves the three.
constexpr int kStep = 16;  // pixels per step

// pshufb masks that interleave 16 blue, 16 green and 16 red bytes into 48
// bytes B G R B G R ...: output block o, source channel ch.
struct InterleaveMasks {
    // Mask uses an aligned load, so each 16-byte row must keep this alignment.
    alignas(16) unsigned char m[3][3][16];
    constexpr InterleaveMasks() : m() {
        for (int o = 0; o < 3; ++o)
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < 16; ++i) {
                    const int k = 16 * o + i;
                    // An index of 0x80 makes pshufb write zero, so the three shuffled channels can
                    // simply be ORed. For o = 1, i = 0, k is 16: 16 % 3 = 1 selects green and 16 /
                    // 3 = 5 selects pixel 5.
                    m[o][ch][i] = static_cast<unsigned char>(k % 3 == ch ? k / 3 : 0x80);
                }
    }
};
constexpr InterleaveMasks kMasks{};

inline __m128i Mask(int o, int ch) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[o][ch])); }

// 16 int32 values (two vectors, pixels 0..7 and 8..15) to 16 saturated bytes.
inline __m128i PackToBytes(__m256i lo, __m256i hi) {
    __m256i p16 = _mm256_packs_epi32(lo, hi);
    // The pack works within 128-bit halves and leaves pixels 0..3, 8..11, 4..7, 12..15; 0xD8 swaps
    // the middle quarters back into order.
    p16 = _mm256_permute4x64_epi64(p16, 0xD8);
    const __m256i p8 = _mm256_packus_epi16(p16, p16);
    // Both halves of p8 hold their eight bytes twice, so quarters 0 and 2 together give pixels
    // 0..15.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(p8, 0x08));
}

struct Chroma16 {
    __m256i r[2], g[2], b[2];  // per pixel, pixels 0..7 and 8..15
};

inline Chroma16 LoadChroma(const std::uint8_t* uv) {
    const __m256i pairs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv)));
    const __m256i bias = _mm256_set1_epi32(128);
    // Each 32-bit lane holds one widened pair, U in the low 16 bits and V in the high 16.
    const __m256i u = _mm256_sub_epi32(_mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF)), bias);
    const __m256i v = _mm256_sub_epi32(_mm256_srli_epi32(pairs, 16), bias);
    const __m256i round = _mm256_set1_epi32(C::kRound);
    const __m256i r = _mm256_add_epi32(round, _mm256_mullo_epi32(v, _mm256_set1_epi32(C::kVtoR)));
    const __m256i g = _mm256_add_epi32(_mm256_add_epi32(round, _mm256_mullo_epi32(v, _mm256_set1_epi32(C::kVtoG))),
                                       _mm256_mullo_epi32(u, _mm256_set1_epi32(C::kUtoG)));
    const __m256i b = _mm256_add_epi32(round, _mm256_mullo_epi32(u, _mm256_set1_epi32(C::kUtoB)));
    // Repeats each pair's term for its two horizontal neighbours.
    const __m256i first = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i second = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    Chroma16 c;
    c.r[0] = _mm256_permutevar8x32_epi32(r, first);
    c.r[1] = _mm256_permutevar8x32_epi32(r, second);
    c.g[0] = _mm256_permutevar8x32_epi32(g, first);
    c.g[1] = _mm256_permutevar8x32_epi32(g, second);
    c.b[0] = _mm256_permutevar8x32_epi32(b, first);
    c.b[1] = _mm256_permutevar8x32_epi32(b, second);
    return c;
}

inline void ConvertStep(const std::uint8_t* luma, const Chroma16& c, std::uint8_t* out) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m256i sixteen = _mm256_set1_epi32(16);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i cy = _mm256_set1_epi32(C::kY);
    __m256i yy[2];
    yy[0] = _mm256_cvtepu8_epi32(y8);
    yy[1] = _mm256_cvtepu8_epi32(_mm_srli_si128(y8, 8));
    // The maximum with zero keeps luma below 16 from going negative, as in the scalar form.
    for (int h = 0; h < 2; ++h) yy[h] = _mm256_mullo_epi32(_mm256_max_epi32(_mm256_sub_epi32(yy[h], sixteen), zero), cy);
    __m128i ch[3];
    // Blue, green, red here must match the channel order of the masks.
    const __m256i* terms[3] = {c.b, c.g, c.r};
    for (int k = 0; k < 3; ++k)
        ch[k] = PackToBytes(_mm256_srai_epi32(_mm256_add_epi32(yy[0], terms[k][0]), C::kShift),
                            _mm256_srai_epi32(_mm256_add_epi32(yy[1], terms[k][1]), C::kShift));
    for (int o = 0; o < 3; ++o) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(ch[0], Mask(o, 0)), _mm_shuffle_epi8(ch[1], Mask(o, 1))),
                                       _mm_shuffle_epi8(ch[2], Mask(o, 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * o), v);
    }
}

}  // namespace

void Nv12ToBgrRowPairAvx2(const std::uint8_t* luma0, const std::uint8_t* luma1, const std::uint8_t* uv,
                          int width, std::uint8_t* out0, std::uint8_t* out1) {
    for (int x = 0;; x += kStep) {
        // The last step moves back over finished pixels: width 18 runs x = 0, then x = 2. An even
        // x keeps uv + x on a U byte.
        if (x > width - kStep) x = width - kStep;  // even, since width is
        const Chroma16 c = LoadChroma(uv + x);
        ConvertStep(luma0 + x, c, out0 + 3 * x);
        ConvertStep(luma1 + x, c, out1 + 3 * x);
        if (x == width - kStep) break;
    }
}

// Rows are written in pairs, so an odd y1 would also write row y1.
void Nv12ToBgrRowsAvx2(const std::uint8_t* nv12, int width, int height, int y0, int y1, std::uint8_t* bgr) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::uint8_t* chroma = nv12 + w * height;
    for (int y = y0; y < y1; y += 2) {
        const std::uint8_t* luma0 = nv12 + w * y;
        std::uint8_t* out0 = bgr + 3 * w * y;
        Nv12ToBgrRowPairAvx2(luma0, luma0 + w, chroma + w * (y / 2), width, out0, out0 + 3 * w);
    }
}

}  // namespace detail
}  // namespace zebapi

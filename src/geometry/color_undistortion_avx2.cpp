// Colour undistortion with AVX2: NV12 rows converted sixteen pixels at a
// time (two luma rows sharing their eight chroma pairs); the run form, whose
// source rows are converted in pairs just before the first destination row
// that needs them, into a small window of rows that stays in the cache, each
// run then one block copy out of the window (or zeros); and the per-pixel
// gathers, eight destination pixels per step, from a BGR image or from NV12
// (luma and chroma fetched by gather instructions, or by single loads for a
// whole frame read in order). The same integer arithmetic as the scalar
// conversion: every byte equals the reference's.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "geometry/color_undistortion.h"
#include "simd/lookup_avx2.h"

namespace zebapi {
namespace detail {
namespace {

using C = Nv12Coefficients;
constexpr int kStep = 16;  // pixels per conversion step

// pshufb masks that interleave 16 blue, 16 green and 16 red bytes into 48
// bytes B G R B G R ...: output block o, source channel ch.
struct InterleaveMasks {
    alignas(16) unsigned char m[3][3][16];
    constexpr InterleaveMasks() : m() {
        for (int o = 0; o < 3; ++o)
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < 16; ++i) {
                    const int k = 16 * o + i;
                    m[o][ch][i] = static_cast<unsigned char>(k % 3 == ch ? k / 3 : 0x80);
                }
    }
};
constexpr InterleaveMasks kMasks{};

inline __m128i Mask(int o, int ch) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[o][ch])); }

// 16 int32 values (two vectors, pixels 0..7 and 8..15) to 16 saturated bytes.
inline __m128i PackToBytes(__m256i lo, __m256i hi) {
    __m256i p16 = _mm256_packs_epi32(lo, hi);
    p16 = _mm256_permute4x64_epi64(p16, 0xD8);
    const __m256i p8 = _mm256_packus_epi16(p16, p16);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(p8, 0x08));
}

struct Chroma16 {
    __m256i r[2], g[2], b[2];  // per pixel, pixels 0..7 and 8..15
};

inline Chroma16 LoadChroma(const std::uint8_t* uv) {
    const __m256i pairs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv)));
    const __m256i bias = _mm256_set1_epi32(128);
    const __m256i u = _mm256_sub_epi32(_mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF)), bias);
    const __m256i v = _mm256_sub_epi32(_mm256_srli_epi32(pairs, 16), bias);
    const __m256i round = _mm256_set1_epi32(C::kRound);
    const __m256i r = _mm256_add_epi32(round, _mm256_mullo_epi32(v, _mm256_set1_epi32(C::kVtoR)));
    const __m256i g = _mm256_add_epi32(_mm256_add_epi32(round, _mm256_mullo_epi32(v, _mm256_set1_epi32(C::kVtoG))),
                                       _mm256_mullo_epi32(u, _mm256_set1_epi32(C::kUtoG)));
    const __m256i b = _mm256_add_epi32(round, _mm256_mullo_epi32(u, _mm256_set1_epi32(C::kUtoB)));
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
    for (int h = 0; h < 2; ++h) yy[h] = _mm256_mullo_epi32(_mm256_max_epi32(_mm256_sub_epi32(yy[h], sixteen), zero), cy);
    __m128i ch[3];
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

constexpr std::size_t kLanes = 8;  // destination pixels per gather step

// Eight table entries to 24 BGR bytes at dst, the samples read through
// Lookups (gather instructions or single loads, simd/lookup_avx2.h).
template <class Lookups>
inline void GatherStep(const std::uint8_t* nv12, __m256i entries, __m256i width, __m256i height,
                       __m256i lumaSize, std::uint8_t* dst) {
    __m256i x = _mm256_and_si256(entries, _mm256_set1_epi32(0xFFFF));
    __m256i y = _mm256_srli_epi32(entries, 16);
    const __m256i valid = _mm256_and_si256(_mm256_cmpgt_epi32(width, x), _mm256_cmpgt_epi32(height, y));
    x = _mm256_and_si256(x, valid);  // border lanes read pixel (0, 0) and are cleared below
    y = _mm256_and_si256(y, valid);
    const __m256i lumaIndex = _mm256_add_epi32(_mm256_mullo_epi32(y, width), x);
    // Chroma pair at lumaSize + (y / 2) * width + (x & ~1). Four bytes are
    // read from the luma sample on (the chroma plane follows it) and the four
    // ending with the pair, so that no read passes the frame's end.
    const __m256i pairIndex = _mm256_add_epi32(
        _mm256_add_epi32(lumaSize, _mm256_mullo_epi32(_mm256_srli_epi32(y, 1), width)),
        _mm256_and_si256(x, _mm256_set1_epi32(~1)));
    const __m256i lumaWord = Lookups::template Words<1>(nv12, lumaIndex);
    const __m256i pairWord = Lookups::template Words<1>(nv12, _mm256_sub_epi32(pairIndex, _mm256_set1_epi32(2)));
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

constexpr std::size_t kBlock = 32;
static_assert(kRemapWindowSlack >= kBlock, "block copies read up to a block past a run");


}  // namespace

void Nv12ToBgrRowPairAvx2(const std::uint8_t* luma0, const std::uint8_t* luma1, const std::uint8_t* uv,
                          int width, std::uint8_t* out0, std::uint8_t* out1) {
    for (int x = 0;; x += kStep) {
        if (x > width - kStep) x = width - kStep;  // even, since width is
        const Chroma16 c = LoadChroma(uv + x);
        ConvertStep(luma0 + x, c, out0 + 3 * x);
        ConvertStep(luma1 + x, c, out1 + 3 * x);
        if (x == width - kStep) break;
    }
}

void RemapNv12ThroughPlanAvx2(const RemapPlanView& plan, const std::uint8_t* nv12, std::uint8_t* window,
                              std::uint8_t* dst) {
    const std::size_t w = static_cast<std::size_t>(plan.width);
    const int h = plan.height;
    const int rows = plan.windowRows;
    const std::size_t rowBytes = 3 * w;
    const std::size_t stride = rowBytes + kRemapWindowSlack;  // as RemapWindowStride
    const std::uint8_t* chroma = nv12 + w * h;

    std::uint8_t* out = dst;
    std::uint8_t* const end = dst + rowBytes * h;
    const __m256i zero = _mm256_setzero_si256();
    int next = 0;  // first source row not converted yet (even)
    for (int r = 0; r < h; ++r) {
        const int need = plan.rowNeeds[r];
        for (; next <= need; next += 2) {
            std::uint8_t* s0 = window + stride * (next % rows);
            Nv12ToBgrRowPairAvx2(nv12 + w * next, nv12 + w * (next + 1), chroma + w * (next / 2), plan.width, s0,
                                 s0 + stride);
        }
        const RemapRun* run = plan.runs + plan.rowStart[r];
        const RemapRun* const last = plan.runs + plan.rowStart[r + 1];
        for (; run != last; ++run) {
            const std::size_t bytes = 3 * static_cast<std::size_t>(run->length);
            // Whole blocks may run past the run (later runs overwrite that),
            // but never past the image.
            const bool blocks = static_cast<std::size_t>(end - out) >= ((bytes + kBlock - 1) & ~(kBlock - 1));
            if (run->srcY == kRunOutside) {
                if (blocks) {
                    for (std::size_t o = 0; o < bytes; o += kBlock)
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), zero);
                } else {
                    std::memset(out, 0, bytes);
                }
            } else {
                const std::uint8_t* src = window + stride * (run->srcY % rows) + 3 * static_cast<std::size_t>(run->srcX);
                if (blocks) {
                    for (std::size_t o = 0; o < bytes; o += kBlock)
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o)));
                } else {
                    std::memcpy(out, src, bytes);
                }
            }
            out += bytes;
        }
    }
}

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

namespace {

template <class Lookups>
void RemapNv12Steps(const std::uint8_t* nv12, int srcWidth, int srcHeight, const std::uint32_t* table,
                    std::size_t count, std::uint8_t* dst) {
    const __m256i width = _mm256_set1_epi32(srcWidth);
    const __m256i height = _mm256_set1_epi32(srcHeight);
    const __m256i lumaSize = _mm256_set1_epi32(srcWidth * srcHeight);
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        GatherStep<Lookups>(nv12, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)), width, height,
                            lumaSize, dst + 3 * i);
    if (i == count) return;
    // Tail: pad the entries with border markers and copy out what is needed.
    alignas(32) std::uint32_t entries[kLanes];
    std::uint8_t out[3 * kLanes];
    const std::size_t rest = count - i;
    for (std::size_t k = 0; k < kLanes; ++k) entries[k] = k < rest ? table[i + k] : kRemapOutside;
    GatherStep<Lookups>(nv12, _mm256_load_si256(reinterpret_cast<const __m256i*>(entries)), width, height, lumaSize,
                        out);
    for (std::size_t k = 0; k < 3 * rest; ++k) dst[3 * i + k] = out[k];
}

}  // namespace

void RemapGatherNv12ToBgrAvx2(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                              const std::uint32_t* table, std::size_t count, std::uint8_t* dst) {
    RemapNv12Steps<GatherLookups>(nv12, srcWidth, srcHeight, table, count, dst);
}

void RemapLoadNv12ToBgrAvx2(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                            const std::uint32_t* table, std::size_t count, std::uint8_t* dst) {
    RemapNv12Steps<LoadLookups>(nv12, srcWidth, srcHeight, table, count, dst);
}

}  // namespace detail
}  // namespace zebapi

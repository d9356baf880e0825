// Single-frequency depth row kernel, eight pixels per step (AVX2), with the
// scalar reference's operations lane for lane: phase, amplitude test, the
// distance with its double-precision base, wiggling with index folding, FPPN
// and the ray factor.
#include <cstddef>
#include <cstdint>

#include "depth/depth_avx2.h"
#include "depth/single_freq.h"

namespace zebapi {
namespace detail {

// single_freq_avx512.cpp builds this file a second time, for AVX-512, with
// the entry named SingleRowAvx512.
#ifndef ZEB_SINGLE_ROW_ENTRY
#define ZEB_SINGLE_ROW_ENTRY SingleRowAvx2
#endif

void ZEB_SINGLE_ROW_ENTRY(const SingleFreqConstants& fr, const unsigned short* top, const unsigned short* bottom,
                          const float* fppn, const float* rayCos, unsigned short* out, int n) {
    const __m256 threshold = _mm256_set1_ps(fr.threshold);
    const __m256 phaseToMm = _mm256_set1_ps(fr.phaseToMm);
    const __m256 offset = _mm256_set1_ps(fr.offset);
    const __m256d base = _mm256_set1_pd(fr.base);
    const __m256 range = _mm256_set1_ps(fr.rangeF);
    const __m256 wigScale = _mm256_set1_ps(fr.wigScale);
    const bool fold = fr.wigCount >= 0;
    // Two passes over chunks of the row: the arctangents and amplitude
    // tests, then the corrections. Each pass is a short loop of independent
    // iterations that the processor overlaps.
    constexpr int kChunk = 64;
    alignas(32) float phases[kChunk];
    alignas(16) std::uint16_t weakMasks[kChunk];
    for (int c0 = 0; c0 < n; c0 += kChunk) {
        const int m = n - c0 < kChunk ? n - c0 : kChunk;
        for (int j = 0; j < m; j += 8) {
            const int x = c0 + j;
            const Blocks8 b = LoadBlocks8(top + 2 * x, bottom + 2 * x);
            const __m256i i = _mm256_sub_epi32(b.s00, b.s11);
            const __m256i q = _mm256_sub_epi32(b.s10, b.s01);
            _mm256_store_ps(phases + j, PhaseAtan2x8(IntToFloat(q), IntToFloat(i)));
            const __m256i weak = _mm256_castps_si256(_mm256_cmp_ps(threshold, Amplitudex8(i, q), _CMP_GT_OQ));
            _mm_store_si128(reinterpret_cast<__m128i*>(weakMasks + j),
                            _mm_packs_epi32(_mm256_castsi256_si128(weak), _mm256_extracti128_si256(weak, 1)));
        }
        for (int j = 0; j < m; j += 8) {
            const int x = c0 + j;
            const __m256 phase = _mm256_load_ps(phases + j);
            const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(phase, phaseToMm), offset);
            const __m256 d = WrapOncex8(
                ToFloats(_mm256_add_pd(LowHalf(scaled), base), _mm256_add_pd(HighHalf(scaled), base)), range);
            const __m256 w = WigglingErrorx8(fr.wigTable, d, wigScale, fold, fr.wigCount);
            __m256 e = _mm256_sub_ps(_mm256_add_ps(d, _mm256_loadu_ps(fppn + x)), IntToFloat(TruncToIntx8(w)));
            e = WrapOncex8(e, range);
            const __m128i depth = TruncToDepthx8(_mm256_mul_ps(e, _mm256_loadu_ps(rayCos + x)));
            const __m128i reject = _mm_load_si128(reinterpret_cast<const __m128i*>(weakMasks + j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(reject, depth));
        }
    }
}

}  // namespace detail
}  // namespace zebapi

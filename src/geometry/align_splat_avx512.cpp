// The AVX-512 form of the footprint cover: the footprints of sixteen samples
// of a row worked out at once, and each footprint of at most 4 x 4 cells
// (nearly all of them when the depth pixels land a few colour pixels apart)
// covered in one step of sixteen lanes, four columns by four rows. Lane for
// lane the arithmetic of the scalar reference (align_splat.cpp); the
// footprints are worked out by the body the AVX2 form shares
// (align_footprint_lanes.h).
#include <cstddef>
#include <cstdint>

// The AVX-512 lanes first: they bring the intrinsics header with GCC 12's
// warnings about its own placeholders silenced (simd/avx512_intrinsics.h).
#include "geometry/align_lanes_avx512.h"
#include "geometry/align_block_avx2.h"
#include "geometry/align_footprint_lanes.h"
#include "geometry/align_splat.h"

namespace zebapi {
namespace detail {

namespace {

// Footprint k of the block, needing at most 4 x 4 cells inside the grid:
// covered in one step, true; otherwise false, nothing written.
inline bool FillOne(const FootprintBlock& f, int k, std::uint16_t* out, std::size_t stride,
                    int width, int height) {
    const int x0 = f.x0[k], y0 = f.y0[k];
    const int lastCol = f.x1[k] - x0, lastRow = f.y1[k] - y0;
    if (lastCol > 3 || lastRow > 3 || x0 + 4 > width || y0 + 4 > height) return false;
    const __m512 col = _mm512_setr_ps(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m512 row = _mm512_setr_ps(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i colIndex = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m512i rowIndex = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512 h = _mm512_set1_ps(kFootprintHalf);
    // du and dv as the reference forms them: float(x) - uc, float(y) - vc.
    const __m512 du = _mm512_sub_ps(_mm512_add_ps(_mm512_set1_ps(static_cast<float>(x0)), col),
                                    _mm512_set1_ps(f.uc[k]));
    const __m512 dv = _mm512_sub_ps(_mm512_add_ps(_mm512_set1_ps(static_cast<float>(y0)), row),
                                    _mm512_set1_ps(f.vc[k]));
    const __m512 a = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(f.ia[k]), du),
                                   _mm512_mul_ps(_mm512_set1_ps(f.ib[k]), dv));
    const __m512 b = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(f.ja[k]), du),
                                   _mm512_mul_ps(_mm512_set1_ps(f.jb[k]), dv));
    const __mmask16 keep = _mm512_cmp_ps_mask(Avx512AlignLanes::Abs(a), h, _CMP_LE_OQ) &
                           _mm512_cmp_ps_mask(Avx512AlignLanes::Abs(b), h, _CMP_LE_OQ) &
                           _mm512_cmple_epi32_mask(colIndex, _mm512_set1_epi32(lastCol)) &
                           _mm512_cmple_epi32_mask(rowIndex, _mm512_set1_epi32(lastRow));
    __m512 z = _mm512_add_ps(_mm512_add_ps(_mm512_set1_ps(f.z[k]),
                                           _mm512_mul_ps(a, _mm512_set1_ps(f.dzA[k]))),
                             _mm512_mul_ps(b, _mm512_set1_ps(f.dzB[k])));
    z = _mm512_add_ps(z, _mm512_set1_ps(0.5f));
    z = _mm512_max_ps(z, _mm512_set1_ps(1.0f));
    z = _mm512_min_ps(z, _mm512_set1_ps(65535.0f));
    const __m256i value = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(z));  // 1 .. 65535
    // Lanes outside the footprint offer the largest value.
    const __m256i offered = _mm256_mask_sub_epi16(_mm256_set1_epi16(-1), keep, value, _mm256_set1_epi16(1));
    OfferToBlock(out + static_cast<std::size_t>(y0) * stride + x0, stride, offered);
    return true;
}

}  // namespace

int FootprintsOfSixteenAvx512(const AlignSamples& s, int r, int c, const NominalPitch& pitch,
                              float inv, float shift, const StepTolerance& tol, int width,
                              int height, FootprintBlock& f, int& lastRow) {
    return FootprintLanes<Avx512AlignLanes>(s, r, c, pitch, inv, shift, tol, width, height, f, lastRow);
}

int FillSixteenAvx512(const FootprintBlock& f, int lanes, std::uint16_t* out, std::size_t stride,
                      int width, int height) {
    // Footprints two columns apart follow each other, so that one never
    // reads the cells the previous one is still storing.
    int left = 0;
    for (int j = 0; j < 16; ++j) {
        const int k = j < 8 ? 2 * j : 2 * j - 15;  // 0, 2, .., 14, then 1, 3, .., 15
        if (((lanes >> k) & 1) && !FillOne(f, k, out, stride, width, height)) left |= 1 << k;
    }
    return left;
}

}  // namespace detail
}  // namespace zebapi

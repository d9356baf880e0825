// The AVX-512 form of the footprint cover: the footprints of sixteen samples
// of a row worked out at once, and each footprint of at most 4 x 4 cells
// (nearly all of them when the depth pixels land a few colour pixels apart)
// covered in one step of sixteen lanes, four columns by four rows. Lane for
// lane the arithmetic of the scalar reference (align_splat.cpp), as in the
// AVX2 form (align_splat_avx2.cpp).
// GCC 12 reports the intrinsics' own undefined-vector placeholders as
// "may be used uninitialized" once they are inlined; the warning is about
// the header's code, not ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/align_splat.h"

namespace zebapi {
namespace detail {

namespace {

inline __m512 Abs(__m512 x) {
    return _mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7fffffff)));
}

// SameSurface of the reference for neighbour values `a` (0: none) and `z`.
inline __mmask16 Same(__m512 a, __m512 z, const StepTolerance& tol) {
    const __m512 nearer = _mm512_min_ps(a, z);  // a < z ? a : z
    const __m512 scaled = _mm512_mul_ps(_mm512_set1_ps(tol.fraction), nearer);
    const __m512 minimum = _mm512_set1_ps(tol.minimumMm);
    const __m512 allowed =
        _mm512_mask_blend_ps(_mm512_cmp_ps_mask(scaled, minimum, _CMP_GT_OQ), minimum, scaled);
    const __m512 step = Abs(_mm512_sub_ps(a, z));
    return _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_NEQ_UQ) &
           _mm512_cmp_ps_mask(step, allowed, _CMP_LE_OQ);
}

struct Steps {
    __m512 du, dv, dz;
};

// StepAlong of the reference: central, one-sided or nominal.
inline Steps StepsAlong(__mmask16 hasLo, __mmask16 hasHi, const float* u, const float* v,
                        const float* z, std::ptrdiff_t lo, std::ptrdiff_t hi, float nomU,
                        float nomV) {
    const __m512 u0 = _mm512_loadu_ps(u), v0 = _mm512_loadu_ps(v), z0 = _mm512_loadu_ps(z);
    const __m512 uL = _mm512_loadu_ps(u + lo), vL = _mm512_loadu_ps(v + lo),
                 zL = _mm512_loadu_ps(z + lo);
    const __m512 uH = _mm512_loadu_ps(u + hi), vH = _mm512_loadu_ps(v + hi),
                 zH = _mm512_loadu_ps(z + hi);
    const __m512 half = _mm512_set1_ps(0.5f);
    Steps s{_mm512_set1_ps(nomU), _mm512_set1_ps(nomV), _mm512_setzero_ps()};
    s.du = _mm512_mask_blend_ps(hasLo, s.du, _mm512_sub_ps(u0, uL));
    s.dv = _mm512_mask_blend_ps(hasLo, s.dv, _mm512_sub_ps(v0, vL));
    s.dz = _mm512_mask_blend_ps(hasLo, s.dz, _mm512_sub_ps(z0, zL));
    s.du = _mm512_mask_blend_ps(hasHi, s.du, _mm512_sub_ps(uH, u0));
    s.dv = _mm512_mask_blend_ps(hasHi, s.dv, _mm512_sub_ps(vH, v0));
    s.dz = _mm512_mask_blend_ps(hasHi, s.dz, _mm512_sub_ps(zH, z0));
    const __mmask16 both = hasLo & hasHi;
    s.du = _mm512_mask_blend_ps(both, s.du, _mm512_mul_ps(_mm512_sub_ps(uH, uL), half));
    s.dv = _mm512_mask_blend_ps(both, s.dv, _mm512_mul_ps(_mm512_sub_ps(vH, vL), half));
    s.dz = _mm512_mask_blend_ps(both, s.dz, _mm512_mul_ps(_mm512_sub_ps(zH, zL), half));
    return s;
}

// CeilClamped / FloorClamped of the reference.
inline __m512i Clamped(__m512 x, __m512i t, int lo, int hi) {
    t = _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(x, _mm512_set1_ps(static_cast<float>(hi)), _CMP_LT_OQ),
                                _mm512_set1_epi32(hi), t);
    return _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(x, _mm512_set1_ps(static_cast<float>(lo)), _CMP_GT_OQ),
                                   _mm512_set1_epi32(lo), t);
}
inline __m512i CeilClamped(__m512 x, int lo, int hi) {
    const __m512i t = _mm512_cvttps_epi32(x);
    const __mmask16 up = _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(t), x, _CMP_LT_OQ);
    return Clamped(x, _mm512_mask_add_epi32(t, up, t, _mm512_set1_epi32(1)), lo, hi);
}
inline __m512i FloorClamped(__m512 x, int lo, int hi) {
    const __m512i t = _mm512_cvttps_epi32(x);
    const __mmask16 down = _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(t), x, _CMP_GT_OQ);
    return Clamped(x, _mm512_mask_sub_epi32(t, down, t, _mm512_set1_epi32(1)), lo, hi);
}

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
    const __mmask16 keep = _mm512_cmp_ps_mask(Abs(a), h, _CMP_LE_OQ) &
                           _mm512_cmp_ps_mask(Abs(b), h, _CMP_LE_OQ) &
                           _mm512_cmple_epi32_mask(colIndex, _mm512_set1_epi32(lastCol)) &
                           _mm512_cmple_epi32_mask(rowIndex, _mm512_set1_epi32(lastRow));
    __m512 z = _mm512_add_ps(_mm512_add_ps(_mm512_set1_ps(f.z[k]),
                                           _mm512_mul_ps(a, _mm512_set1_ps(f.dzA[k]))),
                             _mm512_mul_ps(b, _mm512_set1_ps(f.dzB[k])));
    z = _mm512_add_ps(z, _mm512_set1_ps(0.5f));
    z = _mm512_max_ps(z, _mm512_set1_ps(1.0f));
    z = _mm512_min_ps(z, _mm512_set1_ps(65535.0f));
    const __m256i value = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(z));  // 1 .. 65535
    // With one subtracted from both, an empty cell (0) wraps to the largest
    // value, so an unsigned minimum keeps the nearer value or takes any into
    // an empty cell; lanes outside the footprint offer the largest value.
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i offered = _mm256_mask_sub_epi16(_mm256_set1_epi16(-1), keep, value, one);
    std::uint16_t* rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = out + static_cast<std::size_t>(y0 + j) * stride + x0;
    std::uint64_t bits[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&bits[j], rows[j], sizeof(bits[j]));
    const __m256i cells = _mm256_setr_epi64x(static_cast<long long>(bits[0]), static_cast<long long>(bits[1]),
                                             static_cast<long long>(bits[2]), static_cast<long long>(bits[3]));
    const __m256i kept = _mm256_add_epi16(_mm256_min_epu16(_mm256_sub_epi16(cells, one), offered), one);
    const __m128i low = _mm256_castsi256_si128(kept), high = _mm256_extracti128_si256(kept, 1);
    bits[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    bits[1] = static_cast<std::uint64_t>(_mm_extract_epi64(low, 1));
    bits[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
    bits[3] = static_cast<std::uint64_t>(_mm_extract_epi64(high, 1));
    for (int j = 0; j < 4; ++j) std::memcpy(rows[j], &bits[j], sizeof(bits[j]));
    return true;
}

}  // namespace

int FootprintsOfSixteenAvx512(const AlignSamples& s, int r, int c, const NominalPitch& pitch,
                              float inv, float shift, const StepTolerance& tol, int width,
                              int height, FootprintBlock& f, int& lastRow) {
    const std::ptrdiff_t W = s.width;
    const std::size_t i = static_cast<std::size_t>(r) * s.width + c;
    const float* u = s.u.data() + i;
    const float* v = s.v.data() + i;
    const float* zp = s.value.data() + i;
    const __m512 z = _mm512_loadu_ps(zp);
    const __mmask16 present = _mm512_cmp_ps_mask(z, _mm512_setzero_ps(), _CMP_NEQ_UQ);
    const __mmask16 hasL = Same(_mm512_loadu_ps(zp - 1), z, tol);
    const __mmask16 hasR = Same(_mm512_loadu_ps(zp + 1), z, tol);
    const __mmask16 hasU = Same(_mm512_loadu_ps(zp - W), z, tol);
    const __mmask16 hasD = Same(_mm512_loadu_ps(zp + W), z, tol);
    Steps col = StepsAlong(hasL, hasR, u, v, zp, -1, 1, pitch.colU, pitch.colV);
    Steps row = StepsAlong(hasU, hasD, u, v, zp, -W, W, pitch.rowU, pitch.rowV);
    const __m512 tiny = _mm512_set1_ps(1e-6f);
    __m512 det = _mm512_sub_ps(_mm512_mul_ps(col.du, row.dv), _mm512_mul_ps(row.du, col.dv));
    const __mmask16 degenerate = _mm512_cmp_ps_mask(Abs(det), tiny, _CMP_NGT_UQ);  // !(|det| > 1e-6)
    col.du = _mm512_mask_blend_ps(degenerate, col.du, _mm512_set1_ps(pitch.colU));
    col.dv = _mm512_mask_blend_ps(degenerate, col.dv, _mm512_set1_ps(pitch.colV));
    row.du = _mm512_mask_blend_ps(degenerate, row.du, _mm512_set1_ps(pitch.rowU));
    row.dv = _mm512_mask_blend_ps(degenerate, row.dv, _mm512_set1_ps(pitch.rowV));
    det = _mm512_mask_blend_ps(
        degenerate, det,
        _mm512_sub_ps(_mm512_mul_ps(col.du, row.dv), _mm512_mul_ps(row.du, col.dv)));
    __mmask16 valid = present & _mm512_cmp_ps_mask(Abs(det), tiny, _CMP_GT_OQ);

    const __m512 vinv = _mm512_set1_ps(inv), vshift = _mm512_set1_ps(shift);
    const __m512 uc = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(u), vinv), vshift);
    const __m512 vc = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(v), vinv), vshift);
    const __m512 cu = _mm512_mul_ps(col.du, vinv), cv = _mm512_mul_ps(col.dv, vinv);
    const __m512 ru = _mm512_mul_ps(row.du, vinv), rv = _mm512_mul_ps(row.dv, vinv);
    const __m512 invDet =
        _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_mul_ps(_mm512_mul_ps(det, vinv), vinv));
    const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    auto negate = [&](__m512 x) {
        return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(x), sign));
    };
    const __m512 h = _mm512_set1_ps(kFootprintHalf);
    const __m512 maxReach = _mm512_set1_ps(kFootprintMaxReach);
    __m512 reachU = _mm512_mul_ps(h, _mm512_add_ps(Abs(cu), Abs(ru)));
    __m512 reachV = _mm512_mul_ps(h, _mm512_add_ps(Abs(cv), Abs(rv)));
    reachU = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(reachU, maxReach, _CMP_GT_OQ), reachU, maxReach);
    reachV = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(reachV, maxReach, _CMP_GT_OQ), reachV, maxReach);
    const __m512 lastX = _mm512_set1_ps(static_cast<float>(width - 1));
    const __m512 lastY = _mm512_set1_ps(static_cast<float>(height - 1));
    const __m512 zero = _mm512_setzero_ps();
    const __m512 loU = _mm512_sub_ps(uc, reachU), hiU = _mm512_add_ps(uc, reachU);
    const __m512 loV = _mm512_sub_ps(vc, reachV), hiV = _mm512_add_ps(vc, reachV);
    valid &= _mm512_cmp_ps_mask(hiU, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(loU, lastX, _CMP_LE_OQ) &
             _mm512_cmp_ps_mask(hiV, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(loV, lastY, _CMP_LE_OQ);
    _mm512_store_ps(f.uc, uc);
    _mm512_store_ps(f.vc, vc);
    _mm512_store_ps(f.ia, _mm512_mul_ps(rv, invDet));
    _mm512_store_ps(f.ib, _mm512_mul_ps(negate(ru), invDet));
    _mm512_store_ps(f.ja, _mm512_mul_ps(negate(cv), invDet));
    _mm512_store_ps(f.jb, _mm512_mul_ps(cu, invDet));
    _mm512_store_ps(f.z, z);
    _mm512_store_ps(f.dzA, col.dz);
    _mm512_store_ps(f.dzB, row.dz);
    _mm512_store_si512(f.x0, CeilClamped(loU, 0, width - 1));
    _mm512_store_si512(f.x1, FloorClamped(hiU, 0, width - 1));
    _mm512_store_si512(f.y0, CeilClamped(loV, 0, height - 1));
    const __m512i y1 = FloorClamped(hiV, 0, height - 1);
    _mm512_store_si512(f.y1, y1);
    lastRow = valid != 0 ? _mm512_mask_reduce_max_epi32(valid, y1) : -1;
    return valid;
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

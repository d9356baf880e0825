// AVX-512 operations for Atan2Core: sixteen floats per vector, lane masks in
// mask registers. Include only from files built with AVX-512 F, VL, BW and DQ
// (named *_avx512.cpp).
#pragma once

#if !defined(__AVX512F__) || !defined(__AVX512DQ__)
#error "atan2_avx512.h needs an AVX-512 translation unit (*_avx512.cpp)"
#endif

#include "simd/avx512_intrinsics.h"

#include "simd/atan2_kernel.h"

namespace zebapi {
namespace detail {
// Internal linkage, as for the AVX2 operations: no AVX-512 instance can be
// merged into code built for another target.
namespace {

struct Avx512AtanOps {
    using F = __m512;
    using M = __mmask16;
    static F Set(float v) { return _mm512_set1_ps(v); }
    static F Abs(F v) { return _mm512_andnot_ps(_mm512_set1_ps(-0.0f), v); }
    static F Neg(F v) { return _mm512_xor_ps(_mm512_set1_ps(-0.0f), v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static M Le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static F DenominatorOrOne(F a) {
        return _mm512_mask_mov_ps(a, _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_EQ_OQ), _mm512_set1_ps(1.0f));
    }
    static F Max(F a, F b) { return _mm512_max_ps(a, b); }
    static F Select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
    static F SelectBySign(F s, F a, F b) { return _mm512_mask_blend_ps(_mm512_movepi32_mask(_mm512_castps_si512(s)), b, a); }
    // A masked move of +0 (no inversion of the mask).
    static F ZeroWhere(M m, F a) { return _mm512_mask_mov_ps(a, m, _mm512_setzero_ps()); }
    static F CopySignOf(F r, F s) { return _mm512_xor_ps(r, _mm512_and_ps(s, _mm512_set1_ps(-0.0f))); }
    // The base angles by one lane permute each from the table
    // kOctantBaseHi / Lo (indices below 8, so the upper half
    // of the register is never read). The index: 2 near y and 1 elsewhere,
    // 0 near x (which takes precedence), plus 3 where the sign bit of x is
    // set.
    static void OctantBase(M nearX, M nearY, F x, F& hi, F& lo) {
        __m512i index = _mm512_mask_mov_epi32(_mm512_set1_epi32(1), nearY, _mm512_set1_epi32(2));
        index = _mm512_mask_mov_epi32(index, nearX, _mm512_setzero_si512());
        index = _mm512_mask_add_epi32(index, _mm512_movepi32_mask(_mm512_castps_si512(x)), index, _mm512_set1_epi32(3));
        hi = _mm512_permutexvar_ps(index, _mm512_zextps256_ps512(_mm256_loadu_ps(kOctantBaseHi)));
        lo = _mm512_permutexvar_ps(index, _mm512_zextps256_ps512(_mm256_loadu_ps(kOctantBaseLo)));
    }
    static void DivideSplit(F num, F den, F& q, F& qerr) {
        const __m512d nlo = _mm512_cvtps_pd(_mm512_castps512_ps256(num));
        const __m512d nhi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(num, 1));
        const __m512d dlo = _mm512_cvtps_pd(_mm512_castps512_ps256(den));
        const __m512d dhi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(den, 1));
        const __m512d qlo = _mm512_div_pd(nlo, dlo);
        const __m512d qhi = _mm512_div_pd(nhi, dhi);
        const __m256 flo = _mm512_cvtpd_ps(qlo);
        const __m256 fhi = _mm512_cvtpd_ps(qhi);
        const __m256 elo = _mm512_cvtpd_ps(_mm512_sub_pd(qlo, _mm512_cvtps_pd(flo)));
        const __m256 ehi = _mm512_cvtpd_ps(_mm512_sub_pd(qhi, _mm512_cvtps_pd(fhi)));
        q = _mm512_insertf32x8(_mm512_castps256_ps512(flo), fhi, 1);
        qerr = _mm512_insertf32x8(_mm512_castps256_ps512(elo), ehi, 1);
    }
};

}  // namespace
}  // namespace detail
}  // namespace zebapi

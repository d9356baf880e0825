// AVX2 operations for Atan2Core: eight floats per vector. Include only from
// files built with -mavx2 (named *_avx2.cpp).
#pragma once

#ifndef __AVX2__
#error "atan2_avx2.h needs an AVX2 translation unit (*_avx2.cpp)"
#endif

#include <immintrin.h>

#include "simd/atan2_kernel.h"

namespace zebapi {
namespace detail {
// Internal linkage: every AVX2 translation unit gets its own copy, so the
// linker can never merge an AVX2 instance into code built for the baseline.
namespace {

struct Avx2AtanOps {
    using F = __m256;
    using M = __m256;
    static F Set(float v) { return _mm256_set1_ps(v); }
    static F Abs(F v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
    static F Neg(F v) { return _mm256_xor_ps(_mm256_set1_ps(-0.0f), v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static M Le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static F DenominatorOrOne(F a) {
        return _mm256_blendv_ps(a, _mm256_set1_ps(1.0f), _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    static F Select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
    static F SelectBySign(F s, F a, F b) { return _mm256_blendv_ps(b, a, s); }
    static F ZeroWhere(M m, F a) { return _mm256_andnot_ps(m, a); }
    static F CopySignOf(F r, F s) { return _mm256_xor_ps(r, _mm256_and_ps(s, _mm256_set1_ps(-0.0f))); }
    // The base angles by one lane permute each from the table
    // kOctantBaseHi / Lo. With the masks as integers (all
    // ones = -1), 1 - nearY is 2 near y and 1 elsewhere, cleared near x; the
    // sign bit of x, shifted arithmetically across the lane and masked, adds
    // 3.
    static void OctantBase(M nearX, M nearY, F x, F& hi, F& lo) {
        const __m256i base = _mm256_andnot_si256(
            _mm256_castps_si256(nearX), _mm256_sub_epi32(_mm256_set1_epi32(1), _mm256_castps_si256(nearY)));
        const __m256i left = _mm256_and_si256(_mm256_srai_epi32(_mm256_castps_si256(x), 31), _mm256_set1_epi32(3));
        const __m256i index = _mm256_add_epi32(base, left);
        hi = _mm256_permutevar8x32_ps(_mm256_loadu_ps(kOctantBaseHi), index);
        lo = _mm256_permutevar8x32_ps(_mm256_loadu_ps(kOctantBaseLo), index);
    }
    static void DivideSplit(F num, F den, F& q, F& qerr) {
        const __m256d nlo = _mm256_cvtps_pd(_mm256_castps256_ps128(num));
        const __m256d nhi = _mm256_cvtps_pd(_mm256_extractf128_ps(num, 1));
        const __m256d dlo = _mm256_cvtps_pd(_mm256_castps256_ps128(den));
        const __m256d dhi = _mm256_cvtps_pd(_mm256_extractf128_ps(den, 1));
        const __m256d qlo = _mm256_div_pd(nlo, dlo);
        const __m256d qhi = _mm256_div_pd(nhi, dhi);
        const __m128 flo = _mm256_cvtpd_ps(qlo);
        const __m128 fhi = _mm256_cvtpd_ps(qhi);
        const __m128 elo = _mm256_cvtpd_ps(_mm256_sub_pd(qlo, _mm256_cvtps_pd(flo)));
        const __m128 ehi = _mm256_cvtpd_ps(_mm256_sub_pd(qhi, _mm256_cvtps_pd(fhi)));
        q = _mm256_set_m128(fhi, flo);
        qerr = _mm256_set_m128(ehi, elo);
    }
};

// Eight arctangents at once; lane for lane equal to Atan2().
inline __m256 Atan2Avx2(__m256 y, __m256 x) { return Atan2Core<Avx2AtanOps>(y, x); }

}  // namespace
}  // namespace detail
}  // namespace zebapi

// Eight-lane AVX2 forms of the per-pixel depth stages of depth_kernels.h,
// each the same sequence of IEEE operations as its scalar stage (double steps
// on two four-lane double halves, truncations pinned the same way), so that a
// row kernel built from them gives the scalar reference's bits.
//
// Include only from *_avx2.cpp files. Everything here has internal linkage:
// an AVX2 copy of a function must never be shared with baseline code.
#pragma once

#ifndef __AVX2__
#error "depth_avx2.h needs an AVX2 translation unit (*_avx2.cpp)"
#endif

#include <immintrin.h>

#include "depth/depth_kernels.h"
#include "simd/atan2_avx2.h"

namespace zebapi {
namespace detail {
namespace {

// A private operations type, so that the arctangent's instance is local to
// this translation unit.
struct DepthAtanOps : Avx2AtanOps {};

inline __m256 PhaseAtan2x8(__m256 y, __m256 x) { return Atan2Core<DepthAtanOps>(y, x); }

// The two four-lane double halves of eight floats, and back (rounded to
// nearest, as a cast to float).
inline __m256d LowHalf(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d HighHalf(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline __m256 ToFloats(__m256d lo, __m256d hi) {
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

inline __m256i BlendInt(__m256i a, __m256i b, __m256 mask) {  // mask ? b : a
    return _mm256_blendv_epi8(a, b, _mm256_castps_si256(mask));
}

// TruncToInt(float): NaN -> 0, at or beyond +-2^30 pinned, else toward zero.
// The clamp keeps the pinned values (max returns its second operand for a
// NaN lane, which the NaN mask then clears).
inline __m256i TruncToIntx8(__m256 v) {
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1073741824.0f)),
                                         _mm256_set1_ps(1073741824.0f));
    const __m256i t = _mm256_cvttps_epi32(clamped);
    return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)), t);
}

// TruncToInt(double) of four lanes, except that NaN lanes come out pinned
// at -2^30: the caller clears them with a mask of its own.
inline __m128i TruncToIntx4NoNan(__m256d v) {
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-1073741824.0)),
                                          _mm256_set1_pd(1073741824.0));
    return _mm256_cvttpd_epi32(clamped);
}

inline __m256i Combine(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }

// Amplitude(i, q): the sum of squares exactly, converted to float, the
// float root, the double product rounded to float. While every |i| and |q|
// is below 2048 the float squares and their sum are exact integers (below
// 2^24); otherwise the sum is formed in double, where it is an exact integer
// below 2^53. Either way it is the scalar 64-bit sum rounded to float.
inline __m256 Amplitudex8(__m256i i, __m256i q) {
    const __m256i big = _mm256_cmpgt_epi32(_mm256_max_epi32(_mm256_abs_epi32(i), _mm256_abs_epi32(q)),
                                           _mm256_set1_epi32(2047));
    __m256 sum;
    if (_mm256_testz_si256(big, big)) {
        const __m256 fi = _mm256_cvtepi32_ps(i);
        const __m256 fq = _mm256_cvtepi32_ps(q);
        sum = _mm256_add_ps(_mm256_mul_ps(fi, fi), _mm256_mul_ps(fq, fq));
    } else {
        const __m256d il = _mm256_cvtepi32_pd(_mm256_castsi256_si128(i));
        const __m256d ih = _mm256_cvtepi32_pd(_mm256_extracti128_si256(i, 1));
        const __m256d ql = _mm256_cvtepi32_pd(_mm256_castsi256_si128(q));
        const __m256d qh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(q, 1));
        sum = ToFloats(_mm256_add_pd(_mm256_mul_pd(il, il), _mm256_mul_pd(ql, ql)),
                       _mm256_add_pd(_mm256_mul_pd(ih, ih), _mm256_mul_pd(qh, qh)));
    }
    const __m256 root = _mm256_sqrt_ps(sum);
    const __m256d scale = _mm256_set1_pd(kAmplitudeScale);
    return ToFloats(_mm256_mul_pd(LowHalf(root), scale), _mm256_mul_pd(HighHalf(root), scale));
}

// WrapOnce: lanes below 0 gain the range, then lanes above it lose it.
inline __m256 WrapOncex8(__m256 v, __m256 range) {
    v = _mm256_blendv_ps(v, _mm256_add_ps(v, range), _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
    return _mm256_blendv_ps(v, _mm256_sub_ps(v, range), _mm256_cmp_ps(v, range, _CMP_GT_OQ));
}

// WigglingError: with fold set, indices above count drop by count - 1; then
// both are clamped into the table and the two entries interpolated.
inline __m256 WigglingErrorx8(const float* table, __m256 d, __m256 scale, bool fold, int count) {
    const __m256 u = _mm256_mul_ps(d, scale);
    __m256i i0 = TruncToIntx8(u);
    const __m256 f = _mm256_sub_ps(u, _mm256_cvtepi32_ps(i0));
    __m256i i1 = BlendInt(i0, _mm256_add_epi32(i0, _mm256_set1_epi32(1)),
                          _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OQ));
    if (fold) {
        const __m256i c = _mm256_set1_epi32(count);
        const __m256i drop = _mm256_set1_epi32(count - 1);
        i0 = _mm256_blendv_epi8(i0, _mm256_sub_epi32(i0, drop), _mm256_cmpgt_epi32(i0, c));
        i1 = _mm256_blendv_epi8(i1, _mm256_sub_epi32(i1, drop), _mm256_cmpgt_epi32(i1, c));
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(kWigglingTableSize - 1);
    i0 = _mm256_min_epi32(_mm256_max_epi32(i0, zero), top);
    i1 = _mm256_min_epi32(_mm256_max_epi32(i1, zero), top);
    const __m256 t0 = _mm256_i32gather_ps(table, i0, 4);
    const __m256 t1 = _mm256_i32gather_ps(table, i1, 4);
    return _mm256_add_ps(_mm256_mul_ps(f, t1), _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), f), t0));
}

inline __m256 IntToFloat(__m256i v) { return _mm256_cvtepi32_ps(v); }

// TruncToDepth of eight lanes into eight 16-bit values (the low 16 bits of
// each truncated value).
inline __m128i TruncToDepthx8(__m256 v) {
    const __m256i t = _mm256_and_si256(TruncToIntx8(v), _mm256_set1_epi32(0xFFFF));
    return _mm_packus_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

// Eight consecutive 2 x 2 blocks of one raw row pair as 32-bit lanes: even
// samples are the low halves of the 32-bit words, odd samples the high ones.
struct Blocks8 {
    __m256i s00, s01, s10, s11;
};

inline Blocks8 LoadBlocks8(const unsigned short* top, const unsigned short* bottom) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    return {_mm256_and_si256(t, low), _mm256_srli_epi32(t, 16), _mm256_and_si256(b, low),
            _mm256_srli_epi32(b, 16)};
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

// The AVX-512 form of the visibility stage of colour onto depth: sixteen
// samples at a time with mask registers, lane for lane the arithmetic of the
// reference (align_visibility.cpp), as the AVX2 form's eight.
#include <immintrin.h>

#include <cstdint>

#include "geometry/align_visibility.h"

namespace zebapi {
namespace detail {

namespace {

// NearestCell of the reference: the index, and whether it is inside.
inline __m512i NearestCells(__m512 p, int count, __mmask16& inside) {
    inside = _mm512_cmp_ps_mask(p, _mm512_set1_ps(-0.5f), _CMP_GT_OQ) &
             _mm512_cmp_ps_mask(p, _mm512_set1_ps(static_cast<float>(count) - 0.5f), _CMP_LT_OQ);
    return _mm512_cvttps_epi32(_mm512_add_ps(p, _mm512_set1_ps(0.5f)));
}

}  // namespace

std::size_t VisibilityAvx512(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                             std::uint8_t* visible, std::uint32_t* source) {
    const AlignSamples& s = *in.samples;
    const LensParams& L = in.lens;
    const __m512 zero = _mm512_setzero_ps();
    const __m512 k1 = _mm512_set1_ps(L.k1), k2 = _mm512_set1_ps(L.k2), k3 = _mm512_set1_ps(L.k3);
    const __m512 p1 = _mm512_set1_ps(L.p1), p2 = _mm512_set1_ps(L.p2);
    const __m512 fx = _mm512_set1_ps(L.fx), fy = _mm512_set1_ps(L.fy);
    const __m512 cx = _mm512_set1_ps(L.cx), cy = _mm512_set1_ps(L.cy);
    const __m512 invFx = _mm512_set1_ps(in.invFx), invFy = _mm512_set1_ps(in.invFy);
    const __m512 one = _mm512_set1_ps(1.0f), two = _mm512_set1_ps(2.0f), half = _mm512_set1_ps(0.5f);
    const __m512 inv = _mm512_set1_ps(in.inv);
    const __m512i izero = _mm512_setzero_si512();
    const __m512i lastCx = _mm512_set1_epi32(in.cw - 2), lastCy = _mm512_set1_epi32(in.ch - 2);
    const __m512i cwv = _mm512_set1_epi32(in.cw);
    const __m512 fraction = _mm512_set1_ps(in.tol.fraction), minimum = _mm512_set1_ps(in.tol.minimumMm);
    const __m512i absMask = _mm512_set1_epi32(0x7fffffff);
    const int colorWidth = in.colorWidth, colorHeight = in.colorHeight;
    const bool rawSource = in.rawSource;
    const float* us = s.u.data();
    const float* vs = s.v.data();
    const float* zs = s.value.data();
    const unsigned short* depth = in.depth;
    const void* frontGrid = in.front;
    std::size_t i = begin;
    for (; i + 16 <= end; i += 16) {
        const __m512 z = _mm512_loadu_ps(zs + i);
        const __m512i d = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(depth + i)));
        __mmask16 ok = _mm512_cmp_ps_mask(z, zero, _CMP_NEQ_UQ) &
                       _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(d), _mm512_set1_ps(kAlignMinDepth), _CMP_GE_OQ);
        const __m512 u = _mm512_loadu_ps(us + i);
        const __m512 v = _mm512_loadu_ps(vs + i);
        __mmask16 inX, inY;
        const __m512i x = NearestCells(u, colorWidth, inX);
        const __m512i y = NearestCells(v, colorHeight, inY);
        ok &= inX & inY;

        // DistortNormalised of the reference, term by term.
        const __m512 xn = _mm512_mul_ps(_mm512_sub_ps(u, cx), invFx);
        const __m512 yn = _mm512_mul_ps(_mm512_sub_ps(v, cy), invFy);
        const __m512 r2 = _mm512_add_ps(_mm512_mul_ps(xn, xn), _mm512_mul_ps(yn, yn));
        const __m512 radial = _mm512_add_ps(
            _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(k3, r2), k2), r2), k1), r2),
            one);
        const __m512 xy2p1 = _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(two, p1), xn), yn);
        const __m512 xy2p2 = _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(two, p2), xn), yn);
        const __m512 xd = _mm512_add_ps(
            _mm512_add_ps(_mm512_mul_ps(xn, radial), xy2p1),
            _mm512_mul_ps(p2, _mm512_add_ps(r2, _mm512_mul_ps(_mm512_mul_ps(two, xn), xn))));
        const __m512 yd = _mm512_add_ps(
            _mm512_add_ps(_mm512_mul_ps(yn, radial),
                          _mm512_mul_ps(p1, _mm512_add_ps(r2, _mm512_mul_ps(_mm512_mul_ps(two, yn), yn)))),
            xy2p2);
        __mmask16 inRx, inRy;
        const __m512i rx = NearestCells(_mm512_add_ps(_mm512_mul_ps(fx, xd), cx), colorWidth, inRx);
        const __m512i ry = NearestCells(_mm512_add_ps(_mm512_mul_ps(fy, yd), cy), colorHeight, inRy);
        ok &= inRx & inRy;

        const __m512 cu = _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(u, half), inv), half);
        const __m512 cv = _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(v, half), inv), half);
        const __m512i m1 = _mm512_set1_epi32(1);
        __m512i ox = _mm512_sub_epi32(_mm512_cvttps_epi32(_mm512_add_ps(cu, one)), m1);
        __m512i oy = _mm512_sub_epi32(_mm512_cvttps_epi32(_mm512_add_ps(cv, one)), m1);
        ox = _mm512_min_epi32(_mm512_max_epi32(ox, izero), lastCx);
        oy = _mm512_min_epi32(_mm512_max_epi32(oy, izero), lastCy);
        // Lanes that are not seen read cell 0.
        const __m512i index = _mm512_maskz_add_epi32(ok, _mm512_mullo_epi32(oy, cwv), ox);
        // A 16-bit cell and the next in a 32-bit gather (scale 2 bytes).
        const __m512i front =
            _mm512_and_si512(_mm512_i32gather_epi32(index, frontGrid, 2), _mm512_set1_epi32(0xFFFF));
        const __m512 frontZ = _mm512_cvtepi32_ps(front);
        // SameSurface(z, front) of the reference.
        const __m512 nearer = _mm512_min_ps(z, frontZ);
        const __m512 scaled = _mm512_mul_ps(fraction, nearer);
        const __m512 allowed =
            _mm512_mask_blend_ps(_mm512_cmp_ps_mask(scaled, minimum, _CMP_GT_OQ), minimum, scaled);
        const __m512 step = _mm512_castsi512_ps(
            _mm512_and_si512(_mm512_castps_si512(_mm512_sub_ps(z, frontZ)), absMask));
        const __mmask16 same = _mm512_cmp_ps_mask(step, allowed, _CMP_LE_OQ);
        const __mmask16 hidden = static_cast<__mmask16>(
            ~same & _mm512_cmp_ps_mask(frontZ, zero, _CMP_NEQ_UQ) & _mm512_cmp_ps_mask(z, frontZ, _CMP_GT_OQ));
        ok &= static_cast<__mmask16>(~hidden);

        const __m512i sx = rawSource ? rx : x;
        const __m512i sy = rawSource ? ry : y;
        const __m512i entry = _mm512_or_si512(_mm512_slli_epi32(sy, 16), sx);
        _mm512_storeu_si512(source + i,
                            _mm512_mask_blend_epi32(ok, _mm512_set1_epi32(static_cast<int>(kVisibilityOutside)),
                                                    entry));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(visible + i), _mm_maskz_set1_epi8(ok, 1));
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

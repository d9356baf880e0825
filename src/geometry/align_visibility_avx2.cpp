// The AVX2 form of the visibility stage of colour onto depth: eight samples
// at a time with the arithmetic of the reference (align_visibility.cpp) lane
// for lane.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "geometry/align_visibility.h"

namespace zebapi {
namespace detail {

namespace {

// NearestCell of the reference: the index, and whether it is inside.
inline __m256i NearestCells(__m256 p, int count, __m256& inside) {
    inside = _mm256_and_ps(_mm256_cmp_ps(p, _mm256_set1_ps(-0.5f), _CMP_GT_OQ),
                           _mm256_cmp_ps(p, _mm256_set1_ps(static_cast<float>(count) - 0.5f),
                                         _CMP_LT_OQ));
    return _mm256_cvttps_epi32(_mm256_add_ps(p, _mm256_set1_ps(0.5f)));
}

}  // namespace

std::size_t VisibilityAvx2(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                           std::uint8_t* visible, std::uint32_t* source) {
    const AlignSamples& s = *in.samples;
    const LensParams& L = in.lens;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 k1 = _mm256_set1_ps(L.k1), k2 = _mm256_set1_ps(L.k2), k3 = _mm256_set1_ps(L.k3);
    const __m256 p1 = _mm256_set1_ps(L.p1), p2 = _mm256_set1_ps(L.p2);
    const __m256 fx = _mm256_set1_ps(L.fx), fy = _mm256_set1_ps(L.fy);
    const __m256 cx = _mm256_set1_ps(L.cx), cy = _mm256_set1_ps(L.cy);
    const __m256 invFx = _mm256_set1_ps(in.invFx), invFy = _mm256_set1_ps(in.invFy);
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), half = _mm256_set1_ps(0.5f);
    const __m256 inv = _mm256_set1_ps(in.inv);
    const __m256i izero = _mm256_setzero_si256();
    const __m256i lastCx = _mm256_set1_epi32(in.cw - 2), lastCy = _mm256_set1_epi32(in.ch - 2);
    const __m256i cwv = _mm256_set1_epi32(in.cw);
    const __m256 fraction = _mm256_set1_ps(in.tol.fraction), minimum = _mm256_set1_ps(in.tol.minimumMm);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const int* frontGrid = reinterpret_cast<const int*>(in.front);
    std::size_t i = begin;
    for (; i + 8 <= end; i += 8) {
        const __m256 z = _mm256_loadu_ps(s.value.data() + i);
        const __m256i d = _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.depth + i)));
        __m256 ok = _mm256_and_ps(
            _mm256_cmp_ps(z, zero, _CMP_NEQ_UQ),
            _mm256_cmp_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(kAlignMinDepth), _CMP_GE_OQ));
        const __m256 u = _mm256_loadu_ps(s.u.data() + i);
        const __m256 v = _mm256_loadu_ps(s.v.data() + i);
        __m256 inX, inY;
        const __m256i x = NearestCells(u, in.colorWidth, inX);
        const __m256i y = NearestCells(v, in.colorHeight, inY);
        ok = _mm256_and_ps(ok, _mm256_and_ps(inX, inY));

        // DistortNormalised of the reference, term by term.
        const __m256 xn = _mm256_mul_ps(_mm256_sub_ps(u, cx), invFx);
        const __m256 yn = _mm256_mul_ps(_mm256_sub_ps(v, cy), invFy);
        const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(xn, xn), _mm256_mul_ps(yn, yn));
        const __m256 radial = _mm256_add_ps(
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(k3, r2), k2), r2), k1), r2),
            one);
        const __m256 xy2p1 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(two, p1), xn), yn);
        const __m256 xy2p2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(two, p2), xn), yn);
        const __m256 xd = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(xn, radial), xy2p1),
            _mm256_mul_ps(p2, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, xn), xn))));
        const __m256 yd = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(yn, radial),
                          _mm256_mul_ps(p1, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, yn), yn)))),
            xy2p2);
        __m256 inRx, inRy;
        const __m256i rx = NearestCells(_mm256_add_ps(_mm256_mul_ps(fx, xd), cx), in.colorWidth, inRx);
        const __m256i ry = NearestCells(_mm256_add_ps(_mm256_mul_ps(fy, yd), cy), in.colorHeight, inRy);
        ok = _mm256_and_ps(ok, _mm256_and_ps(inRx, inRy));

        const __m256 cu = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(u, half), inv), half);
        const __m256 cv = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(v, half), inv), half);
        const __m256i m1 = _mm256_set1_epi32(1);
        __m256i ox = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(cu, one)), m1);
        __m256i oy = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(cv, one)), m1);
        ox = _mm256_min_epi32(_mm256_max_epi32(ox, izero), lastCx);
        oy = _mm256_min_epi32(_mm256_max_epi32(oy, izero), lastCy);
        // Lanes that are not seen read cell 0.
        const __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(oy, cwv), ox),
                                               _mm256_castps_si256(ok));
        // A 16-bit cell and the next in a 32-bit gather (scale 2 bytes).
        const __m256i front =
            _mm256_and_si256(_mm256_i32gather_epi32(frontGrid, index, 2), _mm256_set1_epi32(0xFFFF));
        const __m256 frontZ = _mm256_cvtepi32_ps(front);
        // SameSurface(z, front) of the reference.
        const __m256 nearer = _mm256_min_ps(z, frontZ);
        const __m256 scaled = _mm256_mul_ps(fraction, nearer);
        const __m256 allowed = _mm256_blendv_ps(minimum, scaled, _mm256_cmp_ps(scaled, minimum, _CMP_GT_OQ));
        const __m256 step = _mm256_and_ps(_mm256_sub_ps(z, frontZ), absMask);
        const __m256 same = _mm256_cmp_ps(step, allowed, _CMP_LE_OQ);
        const __m256 hidden = _mm256_andnot_ps(
            same, _mm256_and_ps(_mm256_cmp_ps(frontZ, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(z, frontZ, _CMP_GT_OQ)));
        ok = _mm256_andnot_ps(hidden, ok);

        const __m256i sx = in.rawSource ? rx : x;
        const __m256i sy = in.rawSource ? ry : y;
        const __m256i entry = _mm256_or_si256(_mm256_slli_epi32(sy, 16), sx);
        const __m256i oki = _mm256_castps_si256(ok);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(source + i),
                            _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int>(kVisibilityOutside)),
                                               entry, oki));
        // All ones or zeros per lane, packed to bytes: 1 or 0.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(oki), _mm256_extracti128_si256(oki, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(visible + i),
                         _mm_and_si128(_mm_packs_epi16(words, words), _mm_set1_epi8(1)));
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

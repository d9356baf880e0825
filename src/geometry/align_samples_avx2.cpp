// The AVX2 form of stage 1 of the alignment: eight depth pixels of a row at
// a time, with the arithmetic of the reference (align_samples.cpp) lane for
// lane: the single-pixel hole fill, the move into the colour camera, the
// projection and the lens.
#include <immintrin.h>

#include <cstddef>

#include "geometry/align_samples.h"

namespace zebapi {
namespace detail {

namespace {

// Zero-extending the eight 16-bit depths before conversion keeps values above 32767 positive, and
// a float holds each exactly. The load needs no alignment but reads 16 bytes from p.
__attribute__((always_inline)) inline __m256 LoadDepth(const unsigned short* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Both have depth and SameSurface(a, b) of the reference holds.
__attribute__((always_inline)) inline __m256 PairOnOneSurface(__m256 a, __m256 b, const StepTolerance& tol) {
    const __m256 minDepth = _mm256_set1_ps(kAlignMinDepth);
    const __m256 both = _mm256_and_ps(_mm256_cmp_ps(a, minDepth, _CMP_GE_OQ),
                                      _mm256_cmp_ps(b, minDepth, _CMP_GE_OQ));
    const __m256 nearer = _mm256_min_ps(a, b);
    const __m256 scaled = _mm256_mul_ps(_mm256_set1_ps(tol.fraction), nearer);
    const __m256 minimum = _mm256_set1_ps(tol.minimumMm);
    // The larger of the two tolerances, lane by lane. With a fraction of 0.02 and a minimum of 10
    // mm, for example, a nearer depth of 1000 allows a step of 20, while 300 gives only 6 and so
    // falls back to 10.
    const __m256 allowed =
        _mm256_blendv_ps(minimum, scaled, _mm256_cmp_ps(scaled, minimum, _CMP_GT_OQ));
    // Clearing the sign bit gives the absolute difference, so the order of a and b does not
    // matter.
    const __m256 step =
        _mm256_and_ps(_mm256_sub_ps(a, b), _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_and_ps(both, _mm256_cmp_ps(step, allowed, _CMP_LE_OQ));
}

struct Lanes2 {
    __m256 x, y;
};

// DistortNormalised of the reference, term by term.
__attribute__((always_inline)) inline Lanes2 DistortLanes(const LensParams& L, __m256 xn, __m256 yn) {
    const __m256 k1 = _mm256_set1_ps(L.k1), k2 = _mm256_set1_ps(L.k2), k3 = _mm256_set1_ps(L.k3);
    const __m256 p1 = _mm256_set1_ps(L.p1), p2 = _mm256_set1_ps(L.p2);
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(xn, xn), _mm256_mul_ps(yn, yn));
    // Horner form of 1 + k1 r2 + k2 r2^2 + k3 r2^3. Regrouping the terms could change the last bit
    // and break equality with the reference.
    const __m256 radial = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(k3, r2), k2), r2), k1), r2),
        one);
    const __m256 xd = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(xn, radial),
                      _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(two, p1), xn), yn)),
        _mm256_mul_ps(p2, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, xn), xn))));
    const __m256 yd = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(yn, radial),
                      _mm256_mul_ps(p1, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, yn), yn)))),
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(two, p2), xn), yn));
    return {xd, yd};
}

}  // namespace

// Row r needs a row above and below it, since the hole fill reads both. Column 0 and the columns
// from the returned one on are left unwritten for the caller.
int ProjectRowAvx2(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                   const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                   AlignSamples& samples, int r) {
    const int W = frame.width;
    const std::size_t row = static_cast<std::size_t>(r) * W;
    // The ray map has its own row pitch, so its index is kept apart from the one shared by depth
    // and samples.
    const std::size_t mapRow = static_cast<std::size_t>(r) * rays.mapWidth;
    const LensParams& L = target.lens;
    const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f);
    const __m256 minDepth = _mm256_set1_ps(kAlignMinDepth);
    const __m256 T0 = _mm256_set1_ps(rays.T[0]), T1 = _mm256_set1_ps(rays.T[1]),
                 T2 = _mm256_set1_ps(rays.T[2]);
    const __m256 fx = _mm256_set1_ps(L.fx), fy = _mm256_set1_ps(L.fy);
    const __m256 cx = _mm256_set1_ps(L.cx), cy = _mm256_set1_ps(L.cy);
    const __m256 big = _mm256_set1_ps(3.0e38f), negBig = _mm256_set1_ps(-3.0e38f);
    // An all-ones mask stores the depth-camera value d, an all-zero one the depth zc after the
    // move.
    const __m256 storeDepth = _mm256_castsi256_ps(_mm256_set1_epi32(depthCameraValue ? -1 : 0));
    int c = 1;
    // The load of right neighbours reaches column c + 8, which must still be in the row. With W =
    // 640 the last step starts at 625 and 633 is returned; with W below 10 no step runs.
    for (; c + 8 < W; c += 8) {
        const unsigned short* p = depth + row + c;
        const __m256 own = LoadDepth(p);
        const __m256 left = LoadDepth(p - 1), right = LoadDepth(p + 1);
        const __m256 up = LoadDepth(p - W), down = LoadDepth(p + W);
        // FilledDepth of the reference.
        __m256 d = _mm256_blendv_ps(zero, _mm256_mul_ps(_mm256_add_ps(up, down), half),
                                    PairOnOneSurface(up, down, tol));
        // Later blends override earlier ones, so the left and right mean beats the upper and lower
        // one, and the pixel's own depth beats both.
        d = _mm256_blendv_ps(d, _mm256_mul_ps(_mm256_add_ps(left, right), half),
                             PairOnOneSurface(left, right, tol));
        d = _mm256_blendv_ps(d, own, _mm256_cmp_ps(own, minDepth, _CMP_GE_OQ));
        // A lane with neither its own depth nor a matching pair is still exactly 0 here. It has to
        // be masked out, because its point would otherwise land at T and look valid.
        __m256 ok = _mm256_cmp_ps(d, zero, _CMP_NEQ_UQ);

        const std::size_t k = mapRow + static_cast<std::size_t>(c);
        const __m256 xc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(rays.x.data() + k), d), T0);
        const __m256 yc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(rays.y.data() + k), d), T1);
        const __m256 zc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(rays.z.data() + k), d), T2);
        // Points at or behind the camera plane drop out. The divisions below still run in those
        // lanes, and the mask discards whatever infinity or NaN they yield.
        ok = _mm256_and_ps(ok, _mm256_cmp_ps(zc, zero, _CMP_GT_OQ));
        const __m256 xp = _mm256_div_ps(xc, zc);
        const __m256 yp = _mm256_div_ps(yc, zc);
        const Lanes2 n = target.distort ? DistortLanes(L, xp, yp) : Lanes2{xp, yp};
        const __m256 xn = n.x, yn = n.y;
        const __m256 u = _mm256_add_ps(_mm256_mul_ps(fx, xn), cx);
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(fy, yn), cy);
        // Ordered comparisons are false for NaN, so this rejects NaN, infinities and positions too
        // large to be useful in one test.
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, negBig, _CMP_GT_OQ),
                                                           _mm256_cmp_ps(u, big, _CMP_LT_OQ)),
                                             _mm256_and_ps(_mm256_cmp_ps(v, negBig, _CMP_GT_OQ),
                                                           _mm256_cmp_ps(v, big, _CMP_LT_OQ))));
        const std::size_t i = row + static_cast<std::size_t>(c);
        // Failed lanes are written as 0 in all three arrays rather than skipped, so no older
        // contents survive. Stage 2 takes a value of 0 as no sample; valid lanes cannot store one,
        // as both d and zc are above 0 there.
        _mm256_storeu_ps(samples.u.data() + i, _mm256_and_ps(u, ok));
        _mm256_storeu_ps(samples.v.data() + i, _mm256_and_ps(v, ok));
        _mm256_storeu_ps(samples.value.data() + i, _mm256_and_ps(_mm256_blendv_ps(zc, d, storeDepth), ok));
    }
    return c;
}

}  // namespace detail
}  // namespace zebapi

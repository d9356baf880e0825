// Eight depth pixels at a time through the back-projection, the rigid
// transform and the pinhole division, with the same single-precision
// operations in the same order as the scalar loop (separate multiplies and
// adds, a correctly rounded division), so every landing cell is identical.
// The writes stay scalar and in raster order.
#include <immintrin.h>

#include <cstddef>

#include "geometry/depth_projection.h"

namespace zebapi {
namespace detail {

namespace {

constexpr int kLanes = 8;

// Rays of eight pixels from a map row: contiguous, or every second element.
inline void LoadRays(const float* row, int c, int binning, __m256& out) {
    if (binning == 1) {
        out = _mm256_loadu_ps(row + c);
        return;
    }
    const __m256 a = _mm256_loadu_ps(row + 2 * c);
    const __m256 b = _mm256_loadu_ps(row + 2 * c + 8);
    // Even elements of a then of b, in order.
    const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    out = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Valid when -1 < coordinate < limit (false for NaN); the truncated column.
inline __m256i Cells(__m256 coordinate, __m256 limit, __m256& valid) {
    valid = _mm256_and_ps(_mm256_cmp_ps(coordinate, _mm256_set1_ps(-1.0f), _CMP_GT_OQ),
                          _mm256_cmp_ps(coordinate, limit, _CMP_LT_OQ));
    return _mm256_cvttps_epi32(coordinate);
}

}  // namespace

int ProjectRowAvx2(const unsigned short* depthRow, int c0, int width, const float* rayRowX,
                   const float* rayRowY, int binning, const float R[9], const float T[3],
                   const Pinhole& lens, unsigned short* aligned, int w, int h) {
    // A binned step reads 16 map elements from 2 c on; the last one, 2 c + 15,
    // must exist, which needs c + 8 <= width with a map row of 2 width.
    const __m256 r0 = _mm256_set1_ps(R[0]), r1 = _mm256_set1_ps(R[1]), r2 = _mm256_set1_ps(R[2]);
    const __m256 r3 = _mm256_set1_ps(R[3]), r4 = _mm256_set1_ps(R[4]), r5 = _mm256_set1_ps(R[5]);
    const __m256 r6 = _mm256_set1_ps(R[6]), r7 = _mm256_set1_ps(R[7]), r8 = _mm256_set1_ps(R[8]);
    const __m256 t0 = _mm256_set1_ps(T[0]), t1 = _mm256_set1_ps(T[1]), t2 = _mm256_set1_ps(T[2]);
    const __m256 fx = _mm256_set1_ps(lens.fx), fy = _mm256_set1_ps(lens.fy);
    const __m256 cx = _mm256_set1_ps(lens.cx), cy = _mm256_set1_ps(lens.cy);
    const __m256 wLimit = _mm256_set1_ps(static_cast<float>(w));
    const __m256 hLimit = _mm256_set1_ps(static_cast<float>(h));
    const __m128i minDepth = _mm_set1_epi16(static_cast<short>(kMinProjectedDepth - 1));
    alignas(32) int us[kLanes];
    alignas(32) int vs[kLanes];
    int c = c0;
    for (; c + kLanes <= width; c += kLanes) {
        const __m128i d16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depthRow + c));
        // Depth >= 10 as unsigned 16-bit: max(d, 9) != 9.
        const __m128i small = _mm_cmpeq_epi16(_mm_max_epu16(d16, minDepth), minDepth);
        const int depthMask = ~_mm_movemask_epi8(_mm_packs_epi16(small, small)) & 0xFF;
        if (depthMask == 0) continue;
        const __m256 z = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(d16));
        __m256 rx, ry;
        LoadRays(rayRowX, c, binning, rx);
        LoadRays(rayRowY, c, binning, ry);
        const __m256 x = _mm256_mul_ps(rx, z);
        const __m256 y = _mm256_mul_ps(ry, z);
        const __m256 xc = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r0, x), _mm256_mul_ps(r1, y)), _mm256_mul_ps(r2, z)), t0);
        const __m256 yc = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r3, x), _mm256_mul_ps(r4, y)), _mm256_mul_ps(r5, z)), t1);
        const __m256 zc = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r6, x), _mm256_mul_ps(r7, y)), _mm256_mul_ps(r8, z)), t2);
        const __m256 uf = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(fx, xc), zc), cx);
        const __m256 vf = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(fy, yc), zc), cy);
        __m256 uValid, vValid;
        const __m256i u = Cells(uf, wLimit, uValid);
        const __m256i v = Cells(vf, hLimit, vValid);
        int mask = depthMask & _mm256_movemask_ps(_mm256_and_ps(uValid, vValid));
        if (mask == 0) continue;
        _mm256_store_si256(reinterpret_cast<__m256i*>(us), u);
        _mm256_store_si256(reinterpret_cast<__m256i*>(vs), v);
        while (mask != 0) {
            const int lane = __builtin_ctz(mask);
            mask &= mask - 1;
            SplatDepth(aligned, static_cast<std::size_t>(w), w, h, us[lane], vs[lane],
                       depthRow[c + lane]);
        }
    }
    return c;
}

}  // namespace detail
}  // namespace zebapi

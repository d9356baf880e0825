// The AVX2 cover of a footprint: eight cells per step, rows y and y + 1 of
// four columns each, with the arithmetic of the scalar reference
// (align_splat.cpp) lane for lane.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "geometry/align_projection.h"

namespace zebapi {
namespace detail {

bool FillFootprintAvx2(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
                       int height) {
    const int columns = f.x1 - f.x0 + 1;
    const int blocks = (columns + 3) / 4;
    if (f.x0 + 4 * blocks > width) return false;
    const int rows = f.y1 - f.y0 + 1;
    if (f.y0 + ((rows + 1) & ~1) > height) return false;

    const __m256 col = _mm256_set_ps(3.0f, 2.0f, 1.0f, 0.0f, 3.0f, 2.0f, 1.0f, 0.0f);
    const __m256 row = _mm256_set_ps(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    const __m256i colIndex = _mm256_set_epi32(3, 2, 1, 0, 3, 2, 1, 0);
    const __m256i rowIndex = _mm256_set_epi32(1, 1, 1, 1, 0, 0, 0, 0);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 h = _mm256_set1_ps(kFootprintHalf);
    const __m256 ia = _mm256_set1_ps(f.ia), ib = _mm256_set1_ps(f.ib);
    const __m256 ja = _mm256_set1_ps(f.ja), jb = _mm256_set1_ps(f.jb);
    const __m256 uc = _mm256_set1_ps(f.uc), vc = _mm256_set1_ps(f.vc);
    const __m256 z0 = _mm256_set1_ps(f.z);
    const __m256 dzA = _mm256_set1_ps(f.dzA), dzB = _mm256_set1_ps(f.dzB);
    const __m256i lastRowOffset = _mm256_set1_epi32(f.y1 - f.y0);
    const __m256i lastColOffset = _mm256_set1_epi32(f.x1);
    for (int y = f.y0; y <= f.y1; y += 2) {
        // du and dv as the reference forms them: float(x) - uc, float(y) - vc.
        const __m256 dv = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(y)), row), vc);
        const __m256i rowOk = _mm256_cmpgt_epi32(
            _mm256_add_epi32(lastRowOffset, _mm256_set1_epi32(1)),
            _mm256_add_epi32(rowIndex, _mm256_set1_epi32(y - f.y0)));
        std::uint16_t* top = out + static_cast<std::size_t>(y) * stride;
        std::uint16_t* bottom = top + stride;
        for (int x = f.x0; x <= f.x1; x += 4) {
            const __m256 du =
                _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), col), uc);
            const __m256 a = _mm256_add_ps(_mm256_mul_ps(ia, du), _mm256_mul_ps(ib, dv));
            const __m256 b = _mm256_add_ps(_mm256_mul_ps(ja, du), _mm256_mul_ps(jb, dv));
            __m256 keep = _mm256_and_ps(
                _mm256_cmp_ps(_mm256_and_ps(a, absMask), h, _CMP_LE_OQ),
                _mm256_cmp_ps(_mm256_and_ps(b, absMask), h, _CMP_LE_OQ));
            const __m256i colOk = _mm256_cmpgt_epi32(
                _mm256_add_epi32(lastColOffset, _mm256_set1_epi32(1)),
                _mm256_add_epi32(colIndex, _mm256_set1_epi32(x)));
            keep = _mm256_and_ps(keep, _mm256_castsi256_ps(_mm256_and_si256(rowOk, colOk)));
            __m256 z = _mm256_add_ps(_mm256_add_ps(z0, _mm256_mul_ps(a, dzA)), _mm256_mul_ps(b, dzB));
            z = _mm256_add_ps(z, _mm256_set1_ps(0.5f));
            z = _mm256_max_ps(z, _mm256_set1_ps(1.0f));
            z = _mm256_min_ps(z, _mm256_set1_ps(65535.0f));
            const __m256i value = _mm256_cvttps_epi32(z);

            std::uint64_t topBits, bottomBits;
            std::memcpy(&topBits, top + x, sizeof(topBits));
            std::memcpy(&bottomBits, bottom + x, sizeof(bottomBits));
            const __m128i cells16 = _mm_set_epi64x(static_cast<long long>(bottomBits),
                                                   static_cast<long long>(topBits));
            const __m256i current = _mm256_cvtepu16_epi32(cells16);
            const __m256i empty = _mm256_cmpeq_epi32(current, _mm256_setzero_si256());
            const __m256i key = _mm256_or_si256(current, _mm256_and_si256(empty, _mm256_set1_epi32(65536)));
            const __m256i take = _mm256_and_si256(_mm256_castps_si256(keep), _mm256_cmpgt_epi32(key, value));
            const __m256i result = _mm256_blendv_epi8(current, value, take);
            const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(result),
                                                    _mm256_extracti128_si256(result, 1));
            topBits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
            bottomBits = static_cast<std::uint64_t>(_mm_extract_epi64(packed, 1));
            std::memcpy(top + x, &topBits, sizeof(topBits));
            std::memcpy(bottom + x, &bottomBits, sizeof(bottomBits));
        }
    }
    return true;
}

}  // namespace detail
}  // namespace zebapi

// The AVX2 cover of a footprint: eight cells per step, rows y and y + 1 of
// four columns each, with the arithmetic of the scalar reference
// (align_splat.cpp) lane for lane.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "geometry/align_footprint_lanes.h"
#include "geometry/align_lanes_avx2.h"
#include "geometry/align_splat.h"

namespace zebapi {
namespace detail {

namespace {

inline bool FillOne(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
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
            // 16-bit lanes: rows y (low half) and y + 1. With one subtracted
            // from both, an empty cell (0) wraps to the largest value, so an
            // unsigned minimum keeps the nearer value or takes any into an
            // empty cell; lanes outside the footprint offer the largest value.
            const __m256i keep32 = _mm256_castps_si256(keep);
            const __m128i keep16 = _mm_packs_epi32(_mm256_castsi256_si128(keep32),
                                                   _mm256_extracti128_si256(keep32, 1));
            const __m128i value16 = _mm_packus_epi32(_mm256_castsi256_si128(value),
                                                     _mm256_extracti128_si256(value, 1));
            const __m128i one = _mm_set1_epi16(1);
            const __m128i offered = _mm_or_si128(_mm_sub_epi16(value16, one),
                                                 _mm_andnot_si128(keep16, _mm_set1_epi16(-1)));

            std::uint64_t topBits, bottomBits;
            std::memcpy(&topBits, top + x, sizeof(topBits));
            std::memcpy(&bottomBits, bottom + x, sizeof(bottomBits));
            const __m128i cells = _mm_set_epi64x(static_cast<long long>(bottomBits),
                                                 static_cast<long long>(topBits));
            const __m128i kept =
                _mm_add_epi16(_mm_min_epu16(_mm_sub_epi16(cells, one), offered), one);
            topBits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(kept));
            bottomBits = static_cast<std::uint64_t>(_mm_extract_epi64(kept, 1));
            std::memcpy(top + x, &topBits, sizeof(topBits));
            std::memcpy(bottom + x, &bottomBits, sizeof(bottomBits));
        }
    }
    return true;
}

}  // namespace

bool FillFootprintAvx2(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
                       int height) {
    return FillOne(f, out, stride, width, height);
}

namespace {

// Footprint k of the block, needing at most 4 x 4 cells inside the grid:
// covered in one step of two vectors (rows 0 and 1, rows 2 and 3), true;
// otherwise false, nothing written.
__attribute__((always_inline)) inline bool FillFourByFour(const FootprintBlock& f, int k, std::uint16_t* out,
                           std::size_t stride, int width, int height) {
    const int x0 = f.x0[k], y0 = f.y0[k];
    const int lastCol = f.x1[k] - x0, lastRow = f.y1[k] - y0;
    if (lastCol > 3 || lastRow > 3 || x0 + 4 > width || y0 + 4 > height) return false;
    const __m256 col = _mm256_set_ps(3.0f, 2.0f, 1.0f, 0.0f, 3.0f, 2.0f, 1.0f, 0.0f);
    const __m256i colIndex = _mm256_set_epi32(3, 2, 1, 0, 3, 2, 1, 0);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 h = _mm256_set1_ps(kFootprintHalf);
    const __m256 ia = _mm256_set1_ps(f.ia[k]), ib = _mm256_set1_ps(f.ib[k]);
    const __m256 ja = _mm256_set1_ps(f.ja[k]), jb = _mm256_set1_ps(f.jb[k]);
    const __m256 z0 = _mm256_set1_ps(f.z[k]);
    const __m256 dzA = _mm256_set1_ps(f.dzA[k]), dzB = _mm256_set1_ps(f.dzB[k]);
    // du and dv as the reference forms them: float(x) - uc, float(y) - vc.
    const __m256 du = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(x0)), col),
                                    _mm256_set1_ps(f.uc[k]));
    const __m256i colOk = _mm256_cmpgt_epi32(_mm256_set1_epi32(lastCol + 1), colIndex);
    // Offers of rows `first` and first + 1 (low and high half), 32 bits per
    // cell: the value less one, or the largest value outside the footprint.
    auto offers = [&](int first) {
        const __m256 row = _mm256_set_ps(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        const __m256 dv = _mm256_sub_ps(
            _mm256_add_ps(_mm256_set1_ps(static_cast<float>(y0 + first)), row), _mm256_set1_ps(f.vc[k]));
        const __m256i rowOk = _mm256_cmpgt_epi32(
            _mm256_set1_epi32(lastRow + 1),
            _mm256_add_epi32(_mm256_set_epi32(1, 1, 1, 1, 0, 0, 0, 0), _mm256_set1_epi32(first)));
        const __m256 a = _mm256_add_ps(_mm256_mul_ps(ia, du), _mm256_mul_ps(ib, dv));
        const __m256 b = _mm256_add_ps(_mm256_mul_ps(ja, du), _mm256_mul_ps(jb, dv));
        const __m256 keep = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(a, absMask), h, _CMP_LE_OQ),
                          _mm256_cmp_ps(_mm256_and_ps(b, absMask), h, _CMP_LE_OQ)),
            _mm256_castsi256_ps(_mm256_and_si256(rowOk, colOk)));
        __m256 z = _mm256_add_ps(_mm256_add_ps(z0, _mm256_mul_ps(a, dzA)), _mm256_mul_ps(b, dzB));
        z = _mm256_add_ps(z, _mm256_set1_ps(0.5f));
        z = _mm256_max_ps(z, _mm256_set1_ps(1.0f));
        z = _mm256_min_ps(z, _mm256_set1_ps(65535.0f));
        const __m256i value = _mm256_sub_epi32(_mm256_cvttps_epi32(z), _mm256_set1_epi32(1));
        return _mm256_or_si256(value, _mm256_andnot_si256(_mm256_castps_si256(keep), _mm256_set1_epi32(0xFFFF)));
    };
    // Packed to 16 bits within each half: rows 0, 2 in the low half, 1, 3
    // in the high one (values 0 .. 65535 stay).
    const __m256i offered = _mm256_packus_epi32(offers(0), offers(2));
    std::uint16_t* rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = out + static_cast<std::size_t>(y0 + j) * stride + x0;
    std::uint64_t bits[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&bits[j], rows[j], sizeof(bits[j]));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i cells = _mm256_setr_epi64x(static_cast<long long>(bits[0]), static_cast<long long>(bits[2]),
                                             static_cast<long long>(bits[1]), static_cast<long long>(bits[3]));
    // With one subtracted, an empty cell (0) wraps to the largest value, so
    // an unsigned minimum keeps the nearer value or takes any into an empty
    // cell.
    const __m256i kept = _mm256_add_epi16(_mm256_min_epu16(_mm256_sub_epi16(cells, one), offered), one);
    const __m128i low = _mm256_castsi256_si128(kept), high = _mm256_extracti128_si256(kept, 1);
    bits[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    bits[2] = static_cast<std::uint64_t>(_mm_extract_epi64(low, 1));
    bits[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
    bits[3] = static_cast<std::uint64_t>(_mm_extract_epi64(high, 1));
    for (int j = 0; j < 4; ++j) std::memcpy(rows[j], &bits[j], sizeof(bits[j]));
    return true;
}

}  // namespace

int FillEightAvx2(const FootprintBlock& f, int lanes, std::uint16_t* out, std::size_t stride,
                  int width, int height) {
    // Footprints two columns apart follow each other, so that one never
    // reads the cells the previous one is still storing.
    int left = 0;
    for (int j = 0; j < 8; ++j) {
        const int k = j < 4 ? 2 * j : 2 * j - 7;  // 0, 2, 4, 6, then 1, 3, 5, 7
        if (((lanes >> k) & 1) && !FillFourByFour(f, k, out, stride, width, height)) left |= 1 << k;
    }
    return left;
}

int FootprintsOfEightAvx2(const AlignSamples& s, int r, int c, const NominalPitch& pitch,
                          float inv, float shift, const StepTolerance& tol, int width, int height,
                          FootprintBlock& f, int& lastRow) {
    return FootprintLanes<Avx2AlignLanes>(s, r, c, pitch, inv, shift, tol, width, height, f, lastRow);
}

std::size_t SplatNearestAvx2(const AlignSamples& s, float inv, std::uint16_t* out, int width,
                             int height, std::size_t begin, std::size_t end) {
    const __m256 vinv = _mm256_set1_ps(inv), half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 largest = _mm256_set1_ps(65535.0f);
    const __m256 w = _mm256_set1_ps(static_cast<float>(width));
    const __m256 h = _mm256_set1_ps(static_cast<float>(height));
    const __m256i stride = _mm256_set1_epi32(width);
    alignas(32) std::int32_t cell[8];
    alignas(32) std::int32_t value[8];
    std::size_t i = begin;
    for (; i + 8 <= end; i += 8) {
        const __m256 z = _mm256_loadu_ps(s.value.data() + i);
        const __m256 cu = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(s.u.data() + i), half), vinv);
        const __m256 cv = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(s.v.data() + i), half), vinv);
        const __m256 inside = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(cu, zero, _CMP_GE_OQ), _mm256_cmp_ps(cv, zero, _CMP_GE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(cu, w, _CMP_LT_OQ), _mm256_cmp_ps(cv, h, _CMP_LT_OQ)));
        const __m256i lanes = _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(z, zero, _CMP_NEQ_UQ), inside));
        if (_mm256_testz_si256(lanes, lanes)) continue;
        // Lanes without an offer offer 0 to cell 0, which changes nothing.
        _mm256_store_si256(reinterpret_cast<__m256i*>(cell),
                           _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(cv), stride),
                                                             _mm256_cvttps_epi32(cu)),
                                            lanes));
        // RoundedMm of the reference: half added, clamped to 1 .. 65535, truncated.
        const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(z, half), one), largest);
        _mm256_store_si256(reinterpret_cast<__m256i*>(value), _mm256_and_si256(_mm256_cvttps_epi32(t), lanes));
        for (int k = 0; k < 8; ++k) {
            std::uint16_t& c = out[cell[k]];
            const std::uint16_t current = c;
            const std::uint16_t offered = static_cast<std::uint16_t>(value[k]);
            // The smaller value is kept, an empty cell (0) taking any; an
            // offer of 0 is never taken. Stored either way, without a branch
            // on the data.
            c = static_cast<std::uint16_t>(offered - 1) < static_cast<std::uint16_t>(current - 1) ? offered : current;
        }
    }
    return i;
}

}  // namespace detail
}  // namespace zebapi

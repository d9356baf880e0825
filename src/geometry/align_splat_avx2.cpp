// The AVX2 covers of footprints, with the arithmetic of the scalar reference
// (align_splat.cpp) lane for lane: one footprint eight cells per step (rows
// y and y + 1 of four columns each), and the footprints of a block of eight
// samples that fit 4 x 4 cells together, one footprint per lane and one
// cell position of the block per step, transposed to one vector of sixteen
// cells per footprint for its read-modify-write.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "geometry/align_block_avx2.h"
#include "geometry/align_footprint_lanes.h"
#include "geometry/align_lanes_avx2.h"
#include "geometry/align_splat.h"

namespace zebapi {
namespace detail {

namespace {

// Covers one footprint in blocks of four columns by two rows, each read, merged and written back
// whole. Both edge tests come before the first store, so a false return leaves the grid untouched
// and the caller can draw the footprint with another form. The rows up to y1 must already be
// cleared, because the merge reads them.
inline bool FillOne(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
                    int height) {
    // An empty box (x1 = x0 - 1) gives 0 columns and 0 blocks, so neither the column test nor the
    // loop touches a cell. Five columns give (5 + 3) / 4 = 2 blocks, hence 8 cells: with x0 = 10
    // the grid must be at least 18 wide.
    const int columns = f.x1 - f.x0 + 1;
    const int blocks = (columns + 3) / 4;
    if (f.x0 + 4 * blocks > width) return false;
    const int rows = f.y1 - f.y0 + 1;
    // The row count is rounded up to even since blocks span two rows: 3 rows from y0 = 4 touch
    // rows 4 to 7 and need a height of at least 8. The extra row may not be cleared yet; its lanes
    // are masked out, so it gets back what was read.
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
    // Unlike the row limit, which is relative to y0, this is x1 itself, and it is compared with
    // the absolute column x + lane.
    const __m256i lastColOffset = _mm256_set1_epi32(f.x1);
    for (int y = f.y0; y <= f.y1; y += 2) {
        // du and dv as the reference forms them: float(x) - uc, float(y) - vc.
        const __m256 dv = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(y)), row), vc);
        // Lane test y <= y1, written as a strict greater-than because AVX2 has no integer <=. For
        // y0 = 4, y1 = 6 and y = 6 the limit is 3: the low half has 2 and passes, the high half
        // has 3 and is dropped.
        const __m256i rowOk = _mm256_cmpgt_epi32(
            _mm256_add_epi32(lastRowOffset, _mm256_set1_epi32(1)),
            _mm256_add_epi32(rowIndex, _mm256_set1_epi32(y - f.y0)));
        std::uint16_t* top = out + static_cast<std::size_t>(y) * stride;
        std::uint16_t* bottom = top + stride;
        for (int x = f.x0; x <= f.x1; x += 4) {
            const __m256 du =
                _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), col), uc);
            // Multiply and add stay separate operations: a fused multiply-add rounds once instead
            // of twice and could move a cell on the footprint's border in or out compared with the
            // reference.
            const __m256 a = _mm256_add_ps(_mm256_mul_ps(ia, du), _mm256_mul_ps(ib, dv));
            const __m256 b = _mm256_add_ps(_mm256_mul_ps(ja, du), _mm256_mul_ps(jb, dv));
            // The ordered compares are false for NaN, so a NaN coordinate drops the lane just as
            // the reference's negated test skips the cell.
            __m256 keep = _mm256_and_ps(
                _mm256_cmp_ps(_mm256_and_ps(a, absMask), h, _CMP_LE_OQ),
                _mm256_cmp_ps(_mm256_and_ps(b, absMask), h, _CMP_LE_OQ));
            const __m256i colOk = _mm256_cmpgt_epi32(
                _mm256_add_epi32(lastColOffset, _mm256_set1_epi32(1)),
                _mm256_add_epi32(colIndex, _mm256_set1_epi32(x)));
            keep = _mm256_and_ps(keep, _mm256_castsi256_ps(_mm256_and_si256(rowOk, colOk)));
            __m256 z = _mm256_add_ps(_mm256_add_ps(z0, _mm256_mul_ps(a, dzA)), _mm256_mul_ps(b, dzB));
            z = _mm256_add_ps(z, _mm256_set1_ps(0.5f));
            // The operand order matters: maxps returns its second operand when one is NaN, so a
            // NaN becomes 1 as in RoundedMm. The lower bound also keeps 0 free to mean an empty
            // cell.
            z = _mm256_max_ps(z, _mm256_set1_ps(1.0f));
            z = _mm256_min_ps(z, _mm256_set1_ps(65535.0f));
            const __m256i value = _mm256_cvttps_epi32(z);
            // 16-bit lanes: rows y (low half) and y + 1. With one subtracted
            // from both, an empty cell (0) wraps to the largest value, so an
            // unsigned minimum keeps the nearer value or takes any into an
            // empty cell; lanes outside the footprint offer the largest value.
            const __m256i keep32 = _mm256_castps_si256(keep);
            // Signed saturation keeps the masks intact: -1 stays all ones and 0 stays 0. Packing
            // the two 128-bit halves explicitly keeps row y in the low four lanes and row y + 1 in
            // the high four.
            const __m128i keep16 = _mm_packs_epi32(_mm256_castsi256_si128(keep32),
                                                   _mm256_extracti128_si256(keep32, 1));
            // This needs the unsigned pack, since values reach 65535 and a signed one would cut
            // them to 32767.
            const __m128i value16 = _mm_packus_epi32(_mm256_castsi256_si128(value),
                                                     _mm256_extracti128_si256(value, 1));
            const __m128i one = _mm_set1_epi16(1);
            // Real values 1 .. 65535 become 0 .. 65534, so 65535 is left for dropped lanes, which
            // the OR sets to all ones.
            const __m128i offered = _mm_or_si128(_mm_sub_epi16(value16, one),
                                                 _mm_andnot_si128(keep16, _mm_set1_epi16(-1)));

            std::uint64_t topBits, bottomBits;
            std::memcpy(&topBits, top + x, sizeof(topBits));
            std::memcpy(&bottomBits, bottom + x, sizeof(bottomBits));
            const __m128i cells = _mm_set_epi64x(static_cast<long long>(bottomBits),
                                                 static_cast<long long>(topBits));
            // A cell of 1200 offered 900 compares 1199 with 899 and ends as 900. An empty cell
            // compares 65535 with 899 and also ends as 900. An empty cell in a dropped lane keeps
            // 65535, and adding one wraps it back to 0.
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

// Single-footprint entry point; false means that nothing was drawn and the footprint is still to
// be covered by the caller.
bool FillFootprintAvx2(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
                       int height) {
    return FillOne(f, out, stride, width, height);
}

namespace {

// The offers of cell (row r, column c) of the 4 x 4 block at (x0, y0) of each
// of the eight footprints, one footprint per lane, with the reference's
// arithmetic: the value less one (1 .. 65535 becomes 0 .. 65534), or the
// largest value where the cell is outside the footprint.
struct BlockOffers {
    __m256i cell[4][4];  // [row][column], 32 bits per lane
};

inline BlockOffers OffersOfEight(const FootprintBlock& f) {
    const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.x0));
    const __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.y0));
    const __m256i lastCol = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(f.x1)), x0);
    const __m256i lastRow = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(f.y1)), y0);
    // The grids are at most 1920 x 1080 cells, far below 2^24, so float(x0) + k
    // is float(x0 + k), the reference's float(x).
    const __m256 fx0 = _mm256_cvtepi32_ps(x0), fy0 = _mm256_cvtepi32_ps(y0);
    const __m256 uc = _mm256_load_ps(f.uc), vc = _mm256_load_ps(f.vc);
    const __m256 ia = _mm256_load_ps(f.ia), ib = _mm256_load_ps(f.ib);
    const __m256 ja = _mm256_load_ps(f.ja), jb = _mm256_load_ps(f.jb);
    const __m256 z0 = _mm256_load_ps(f.z);
    const __m256 dzA = _mm256_load_ps(f.dzA), dzB = _mm256_load_ps(f.dzB);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 h = _mm256_set1_ps(kFootprintHalf);
    // The column and row terms of a and b: ia du + ib dv, ja du + jb dv with
    // du = float(x) - uc and dv = float(y) - vc, as the reference forms them.
    __m256 iaDu[4], jaDu[4], ibDv[4], jbDv[4];
    __m256 colIn[4], rowIn[4];
    for (int k = 0; k < 4; ++k) {
        const __m256 du = _mm256_sub_ps(_mm256_add_ps(fx0, _mm256_set1_ps(static_cast<float>(k))), uc);
        const __m256 dv = _mm256_sub_ps(_mm256_add_ps(fy0, _mm256_set1_ps(static_cast<float>(k))), vc);
        iaDu[k] = _mm256_mul_ps(ia, du);
        jaDu[k] = _mm256_mul_ps(ja, du);
        ibDv[k] = _mm256_mul_ps(ib, dv);
        jbDv[k] = _mm256_mul_ps(jb, dv);
        colIn[k] = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_add_epi32(lastCol, _mm256_set1_epi32(1)),
                                                          _mm256_set1_epi32(k)));
        rowIn[k] = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_add_epi32(lastRow, _mm256_set1_epi32(1)),
                                                          _mm256_set1_epi32(k)));
    }
    BlockOffers o;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const __m256 a = _mm256_add_ps(iaDu[c], ibDv[r]);
            const __m256 b = _mm256_add_ps(jaDu[c], jbDv[r]);
            const __m256 keep = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(a, absMask), h, _CMP_LE_OQ),
                              _mm256_cmp_ps(_mm256_and_ps(b, absMask), h, _CMP_LE_OQ)),
                _mm256_and_ps(colIn[c], rowIn[r]));
            __m256 z = _mm256_add_ps(_mm256_add_ps(z0, _mm256_mul_ps(a, dzA)), _mm256_mul_ps(b, dzB));
            // RoundedMm of the reference: half added, clamped to 1 .. 65535, truncated.
            z = _mm256_add_ps(z, _mm256_set1_ps(0.5f));
            z = _mm256_max_ps(z, _mm256_set1_ps(1.0f));
            z = _mm256_min_ps(z, _mm256_set1_ps(65535.0f));
            const __m256i value = _mm256_sub_epi32(_mm256_cvttps_epi32(z), _mm256_set1_epi32(1));
            o.cell[r][c] =
                _mm256_or_si256(value, _mm256_andnot_si256(_mm256_castps_si256(keep), _mm256_set1_epi32(0xFFFF)));
        }
    }
    return o;
}

}  // namespace

int FillEightAvx2(const FootprintBlock& f, int lanes, std::uint16_t* out, std::size_t stride,
                  int width, int height) {
    // Footprints whose cells fit the 4 x 4 block at (x0, y0) inside the grid.
    const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.x0));
    const __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.y0));
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i fitsBlock = _mm256_and_si256(
        _mm256_cmpgt_epi32(four, _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(f.x1)), x0)),
        _mm256_cmpgt_epi32(four, _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(f.y1)), y0)));
    const __m256i fitsGrid = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(width - 3), x0),
                                              _mm256_cmpgt_epi32(_mm256_set1_epi32(height - 3), y0));
    const int fits = lanes & _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(fitsBlock, fitsGrid)));
    if (fits == 0) return lanes;

    const BlockOffers o = OffersOfEight(f);
    // Transposed to one vector per footprint: its rows 0 .. 3 of four 16-bit
    // offers each, in that order. Per row, the packs and interleaves give the
    // 64-bit rows of footprints 0, 1, 4, 5 (first) and 2, 3, 6, 7 (second).
    __m256i rowsOf[4][2];
    for (int r = 0; r < 4; ++r) {
        const __m256i p01 = _mm256_packus_epi32(o.cell[r][0], o.cell[r][1]);
        const __m256i p23 = _mm256_packus_epi32(o.cell[r][2], o.cell[r][3]);
        const __m256i lo = _mm256_unpacklo_epi16(p01, p23);
        const __m256i hi = _mm256_unpackhi_epi16(p01, p23);
        rowsOf[r][0] = _mm256_unpacklo_epi16(lo, hi);
        rowsOf[r][1] = _mm256_unpackhi_epi16(lo, hi);
    }
    alignas(32) std::uint64_t offered[8][4];
    for (int g = 0; g < 2; ++g) {
        // Footprints 0, 1, 4, 5 (g = 0) or 2, 3, 6, 7 (g = 1).
        const __m256i r01lo = _mm256_unpacklo_epi64(rowsOf[0][g], rowsOf[1][g]);
        const __m256i r23lo = _mm256_unpacklo_epi64(rowsOf[2][g], rowsOf[3][g]);
        const __m256i r01hi = _mm256_unpackhi_epi64(rowsOf[0][g], rowsOf[1][g]);
        const __m256i r23hi = _mm256_unpackhi_epi64(rowsOf[2][g], rowsOf[3][g]);
        const int first = 2 * g;
        _mm256_store_si256(reinterpret_cast<__m256i*>(offered[first]), _mm256_permute2x128_si256(r01lo, r23lo, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(offered[first + 1]), _mm256_permute2x128_si256(r01hi, r23hi, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(offered[first + 4]), _mm256_permute2x128_si256(r01lo, r23lo, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(offered[first + 5]), _mm256_permute2x128_si256(r01hi, r23hi, 0x31));
    }

    // Footprints two columns apart follow each other, so that one never
    // reads the cells the previous one is still storing.
    for (int j = 0; j < 8; ++j) {
        const int k = j < 4 ? 2 * j : 2 * j - 7;  // 0, 2, 4, 6, then 1, 3, 5, 7
        if (((fits >> k) & 1) == 0) continue;
        OfferToBlock(out + static_cast<std::size_t>(f.y0[k]) * stride + f.x0[k], stride,
                     _mm256_load_si256(reinterpret_cast<const __m256i*>(offered[k])));
    }
    return lanes & ~fits;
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

// The read-modify-write of a 4 x 4 block of a footprint grid with 256-bit
// registers, shared by the AVX2 and AVX-512 covers.
//
// Include only from *_avx2.cpp and *_avx512.cpp files. Everything here has
// internal linkage: an AVX2 copy of a function must never be shared with
// baseline code.
#pragma once

#ifndef __AVX2__
#error "align_block_avx2.h needs an AVX2 translation unit (*_avx2.cpp or *_avx512.cpp)"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zebapi {
namespace detail {
namespace {

// Cells (x0 .. x0 + 3, y0 .. y0 + 3) of a grid of `stride` values per row,
// `block` pointing at (x0, y0), offered `offered`: rows 0 .. 3 of four 16-bit
// values each, every value one less than the one offered (0 .. 65534), or
// the largest value for a cell outside the footprint. With one subtracted
// from the cells too, an empty cell (0) wraps to the largest value, so an
// unsigned minimum keeps the nearer value or takes any into an empty cell.
inline void OfferToBlock(std::uint16_t* block, std::size_t stride, __m256i offered) {
    std::uint16_t* rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = block + static_cast<std::size_t>(r) * stride;
    std::uint64_t bits[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&bits[r], rows[r], sizeof(bits[r]));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i cells = _mm256_setr_epi64x(static_cast<long long>(bits[0]), static_cast<long long>(bits[1]),
                                             static_cast<long long>(bits[2]), static_cast<long long>(bits[3]));
    const __m256i kept = _mm256_add_epi16(_mm256_min_epu16(_mm256_sub_epi16(cells, one), offered), one);
    const __m128i low = _mm256_castsi256_si128(kept), high = _mm256_extracti128_si256(kept, 1);
    bits[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    bits[1] = static_cast<std::uint64_t>(_mm_extract_epi64(low, 1));
    bits[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
    bits[3] = static_cast<std::uint64_t>(_mm_extract_epi64(high, 1));
    for (int r = 0; r < 4; ++r) std::memcpy(rows[r], &bits[r], sizeof(bits[r]));
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

// Sixteen-lane AVX-512 operations for the alignment's vector bodies written
// once over an operations type (align_footprint_lanes.h,
// align_visibility_lanes.h): the operations of align_lanes_avx2.h on 512-bit
// vectors, lane masks in mask registers.
//
// Include only from *_avx512.cpp files (AVX-512 F, VL, BW, DQ). Everything
// here has internal linkage.
#pragma once

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__)
#error "align_lanes_avx512.h needs an AVX-512 translation unit (*_avx512.cpp)"
#endif

#include "simd/avx512_intrinsics.h"

#include <cstdint>

namespace zebapi {
namespace detail {
namespace {

struct Avx512AlignLanes {
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;
    static constexpr int kLanes = 16;

    static F Load(const float* p) { return _mm512_loadu_ps(p); }
    static I LoadU16(const unsigned short* p) {
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static F Set(float v) { return _mm512_set1_ps(v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F Min(F a, F b) { return _mm512_min_ps(a, b); }  // a < b ? a : b
    static F Abs(F a) {
        return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x7fffffff)));
    }
    static F Select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }

    static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    static F Neg(F a) {
        return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
    }
    static M NotGt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NGT_UQ); }  // !(a > b)
    static int Bits(M m) { return static_cast<int>(m); }
    static void Store(float* p, F v) { _mm512_store_ps(p, v); }
    static void StoreI(int* p, I v) { _mm512_store_si512(p, v); }
    // a + 1 and a - 1 in the lanes of m.
    static I AddOneWhere(M m, I a) { return _mm512_mask_add_epi32(a, m, a, _mm512_set1_epi32(1)); }
    static I SubOneWhere(M m, I a) { return _mm512_mask_sub_epi32(a, m, a, _mm512_set1_epi32(1)); }
    // The largest lane of a among those of m, or -1 for none.
    static int MaxOf(M m, I a) { return m != 0 ? _mm512_mask_reduce_max_epi32(m, a) : -1; }

    static M Gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M Lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M Ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static M Le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M NotEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
    static M And(M a, M b) { return _kand_mask16(a, b); }
    static M AndNot(M a, M b) { return _kandn_mask16(a, b); }  // !a && b

    static I SetI(int v) { return _mm512_set1_epi32(v); }
    static I AddI(I a, I b) { return _mm512_add_epi32(a, b); }
    static I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I MulI(I a, I b) { return _mm512_mullo_epi32(a, b); }
    static I MinI(I a, I b) { return _mm512_min_epi32(a, b); }
    static I MaxI(I a, I b) { return _mm512_max_epi32(a, b); }
    static I OrI(I a, I b) { return _mm512_or_si512(a, b); }
    static I ShiftLeftI(I a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }
    static I Truncate(F a) { return _mm512_cvttps_epi32(a); }
    static F ToFloat(I a) { return _mm512_cvtepi32_ps(a); }
    static I SelectI(M m, I a, I b) { return _mm512_mask_blend_epi32(m, b, a); }
    static I ZeroUnless(M m, I a) { return _mm512_maskz_mov_epi32(m, a); }

    // The 16-bit value at cells[index] of each lane (a 32-bit gather of the
    // cell and the next, at scale 2; the grid has one value after its last).
    static I GatherU16(const std::uint16_t* cells, I index) {
        return _mm512_and_si512(_mm512_i32gather_epi32(index, cells, 2), _mm512_set1_epi32(0xFFFF));
    }
    static void StoreU32(std::uint32_t* p, I v) { _mm512_storeu_si512(p, v); }
    // 1 or 0 per lane.
    static void StoreFlags(std::uint8_t* p, M m) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_maskz_set1_epi8(m, 1));
    }
};

}  // namespace
}  // namespace detail
}  // namespace zebapi

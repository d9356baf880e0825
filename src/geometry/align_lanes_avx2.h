// Eight-lane AVX2 operations for the alignment's vector bodies written once
// over an operations type (align_footprint_lanes.h, align_visibility_lanes.h):
// each is the IEEE or exact integer operation its name says, lane masks as
// all-ones lanes.
//
// Include only from *_avx2.cpp files. Everything here has internal linkage:
// an AVX2 copy of a function must never be shared with baseline code.
#pragma once

#ifndef __AVX2__
#error "align_lanes_avx2.h needs an AVX2 translation unit (*_avx2.cpp)"
#endif

#include <immintrin.h>

#include <cstdint>

namespace zebapi {
namespace detail {
namespace {

struct Avx2AlignLanes {
    using F = __m256;
    using I = __m256i;
    using M = __m256;
    static constexpr int kLanes = 8;

    static F Load(const float* p) { return _mm256_loadu_ps(p); }
    static I LoadU16(const unsigned short* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static F Set(float v) { return _mm256_set1_ps(v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Min(F a, F b) { return _mm256_min_ps(a, b); }  // a < b ? a : b
    static F Abs(F a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
    static F Select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }

    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    static F Neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static M NotGt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }  // !(a > b)
    static int Bits(M m) { return _mm256_movemask_ps(m); }
    static void Store(float* p, F v) { _mm256_store_ps(p, v); }
    static void StoreI(int* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    // a + 1 and a - 1 in the lanes of m (a true lane is -1).
    static I AddOneWhere(M m, I a) { return _mm256_sub_epi32(a, _mm256_castps_si256(m)); }
    static I SubOneWhere(M m, I a) { return _mm256_add_epi32(a, _mm256_castps_si256(m)); }
    // The largest lane of a among those of m, or -1 for none.
    static int MaxOf(M m, I a) {
        alignas(32) int lanes[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a);
        const int bits = Bits(m);
        int best = -1;
        for (int k = 0; k < kLanes; ++k) {
            if (((bits >> k) & 1) && lanes[k] > best) best = lanes[k];
        }
        return best;
    }

    static M Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M Lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M Ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M Le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M NotEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    static M And(M a, M b) { return _mm256_and_ps(a, b); }
    static M AndNot(M a, M b) { return _mm256_andnot_ps(a, b); }  // !a && b

    static I SetI(int v) { return _mm256_set1_epi32(v); }
    static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
    static I MaxI(I a, I b) { return _mm256_max_epi32(a, b); }
    static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
    static I ShiftLeftI(I a, int n) { return _mm256_slli_epi32(a, n); }
    static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
    static F ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I SelectI(M m, I a, I b) { return _mm256_blendv_epi8(b, a, _mm256_castps_si256(m)); }
    static I ZeroUnless(M m, I a) { return _mm256_and_si256(a, _mm256_castps_si256(m)); }

    // The 16-bit value at cells[index] of each lane (a 32-bit gather of the
    // cell and the next, at scale 2; the grid has one value after its last).
    static I GatherU16(const std::uint16_t* cells, I index) {
        return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(cells), index, 2),
                                _mm256_set1_epi32(0xFFFF));
    }
    static void StoreU32(std::uint32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // 1 or 0 per lane.
    static void StoreFlags(std::uint8_t* p, M m) {
        const __m256i ones = _mm256_castps_si256(m);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(ones), _mm256_extracti128_si256(ones, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_and_si128(_mm_packs_epi16(words, words), _mm_set1_epi8(1)));
    }
};

}  // namespace
}  // namespace detail
}  // namespace zebapi

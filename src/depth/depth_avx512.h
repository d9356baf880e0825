// Sixteen-lane AVX-512 operations for the depth stages of depth_kernels.h
// and the row kernels of dual_freq_row.h and single_freq_row.h: the same
// operations as depth_avx2.h on 512-bit vectors, lane masks in mask
// registers (each compare writes one, each select is one masked move), double
// steps on two eight-lane halves.
//
// Include only from *_avx512.cpp files (AVX-512 F, VL, BW, DQ). Everything
// here has internal linkage.
#pragma once

#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512BW__)
#error "depth_avx512.h needs an AVX-512 translation unit (*_avx512.cpp)"
#endif

#include "simd/avx512_intrinsics.h"

#include <cstdint>

#include "depth/depth_kernels.h"
#include "simd/atan2_avx512.h"

namespace zebapi {
namespace detail {
namespace {

struct Avx512DepthOps : Avx512AtanOps {
    using I = __m512i;
    struct D {
        __m512d lo, hi;
    };
    static constexpr int kLanes = 16;

    static M Lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M Gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M Eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    static M And(M a, M b) { return _kand_mask16(a, b); }
    static M Or(M a, M b) { return _kor_mask16(a, b); }
    static M AndNot(M a, M b) { return _kandn_mask16(a, b); }
    static M Not(M a) { return _knot_mask16(a); }

    static I SetI(int v) { return _mm512_set1_epi32(v); }
    static I AddI(I a, I b) { return _mm512_add_epi32(a, b); }
    static I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I OrI(I a, I b) { return _mm512_or_si512(a, b); }
    static M GtI(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static M EqI(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static I MinI(I a, I b) { return _mm512_min_epi32(a, b); }
    static I MaxI(I a, I b) { return _mm512_max_epi32(a, b); }
    static I SelectI(M m, I a, I b) { return _mm512_mask_blend_epi32(m, b, a); }
    static I ZeroWhereI(M m, I v) { return _mm512_mask_mov_epi32(v, m, _mm512_setzero_si512()); }
    static I AddOneWhere(M m, I a) { return _mm512_mask_add_epi32(a, m, a, _mm512_set1_epi32(1)); }

    static F IntToFloat(I v) { return _mm512_cvtepi32_ps(v); }
    // Clamped to the pinned values, NaN lanes converted to 0 by the mask.
    static I TruncToInt(F v) {
        const F clamped = _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-kTruncLimit)), _mm512_set1_ps(kTruncLimit));
        return _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), clamped);
    }
    static I TruncInRange(F v) { return _mm512_cvttps_epi32(v); }
    static F TruncToWhole(F v) { return _mm512_roundscale_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }

    static D ToDouble(F v) {
        return {_mm512_cvtps_pd(_mm512_castps512_ps256(v)), _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1))};
    }
    static F ToFloat(D v) {
        return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(v.lo)), _mm512_cvtpd_ps(v.hi), 1);
    }
    static D SetD(double v) { return {_mm512_set1_pd(v), _mm512_set1_pd(v)}; }
    static D AddD(D a, D b) { return {_mm512_add_pd(a.lo, b.lo), _mm512_add_pd(a.hi, b.hi)}; }
    static D MulD(D a, D b) { return {_mm512_mul_pd(a.lo, b.lo), _mm512_mul_pd(a.hi, b.hi)}; }
    static __m256i TruncHalf(__m512d v) {
        const __m512d clamped = _mm512_min_pd(_mm512_max_pd(v, _mm512_set1_pd(-static_cast<double>(kTruncLimit))),
                                              _mm512_set1_pd(static_cast<double>(kTruncLimit)));
        return _mm512_maskz_cvttpd_epi32(_mm512_cmp_pd_mask(v, v, _CMP_ORD_Q), clamped);
    }
    static I TruncToIntD(D v) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(TruncHalf(v.lo)), TruncHalf(v.hi), 1);
    }

    static F Sqrt(F v) { return _mm512_sqrt_ps(v); }
    static F Gather(const float* table, I i) { return _mm512_i32gather_ps(i, table, 4); }

    // The wiggling table with its first 64 entries in four registers. The
    // indices of a calibration's distances stay far below 64 (a few tens of
    // entries span the unambiguous range), and there a lookup is two
    // two-register permutes and a select, where a gather of sixteen lanes
    // costs some thirty cycles on Zen 5. Lanes of a vector with any index at
    // 64 or above take the gathers. Either way each lane reads its own entry.
    struct Table {
        const float* p;
        __m512 e0, e1, e2, e3;
    };
    static_assert(kWigglingTableSize >= 64, "the register copy holds 64 entries");
    static Table LoadTable(const float* t) {
        return {t, _mm512_loadu_ps(t), _mm512_loadu_ps(t + 16), _mm512_loadu_ps(t + 32), _mm512_loadu_ps(t + 48)};
    }
    // Entry i of the first 64: bits 0-4 pick one of 32 in each register
    // pair, bit 5 the pair.
    static F Lookup64(const Table& t, I i) {
        const F low = _mm512_permutex2var_ps(t.e0, i, t.e1);
        const F high = _mm512_permutex2var_ps(t.e2, i, t.e3);
        return _mm512_mask_blend_ps(_mm512_test_epi32_mask(i, _mm512_set1_epi32(32)), low, high);
    }
    static void Lookup2(const Table& t, I i0, I i1, F& v0, F& v1) {
        const M far = _mm512_cmpgt_epi32_mask(_mm512_max_epi32(i0, i1), _mm512_set1_epi32(63));
        if (far == 0) {
            v0 = Lookup64(t, i0);
            v1 = Lookup64(t, i1);
        } else {
            v0 = Gather(t.p, i0);
            v1 = Gather(t.p, i1);
        }
    }
    // The tag-mode rows read the table itself (the register copy of its
    // first 64 entries serves most frames), not its neighbour pairs.
    using TagTable = Table;
    static TagTable LoadTagTable(const float* table, const float*) { return LoadTable(table); }
    static void LookupNeighbours(const TagTable& t, I i0, M up, F& v0, F& v1) {
        Lookup2(t, i0, UpperNeighbour<Avx512DepthOps>(i0, up), v0, v1);
    }

    // A compact wiggling table (CompactWiggling) in eight registers; both
    // entries of a lane are read at its one index, so one test of bit 5
    // serves both lookups.
    struct PairTable {
        __m512 a0, a1, a2, a3, b0, b1, b2, b3;
    };
    static constexpr bool kCompactByIndex = false;
    static_assert(kCompactWigglingEntries == 64, "four registers per compact table");
    static PairTable LoadPairTable(const CompactWiggling& c) {
        return {_mm512_loadu_ps(c.t0),      _mm512_loadu_ps(c.t0 + 16), _mm512_loadu_ps(c.t0 + 32),
                _mm512_loadu_ps(c.t0 + 48), _mm512_loadu_ps(c.t1),      _mm512_loadu_ps(c.t1 + 16),
                _mm512_loadu_ps(c.t1 + 32), _mm512_loadu_ps(c.t1 + 48)};
    }
    // Indices in 0 .. 63.
    static void LookupPair(const PairTable& t, I k, F& v0, F& v1) {
        const M high = _mm512_test_epi32_mask(k, _mm512_set1_epi32(32));
        v0 = _mm512_mask_blend_ps(high, _mm512_permutex2var_ps(t.a0, k, t.a1), _mm512_permutex2var_ps(t.a2, k, t.a3));
        v1 = _mm512_mask_blend_ps(high, _mm512_permutex2var_ps(t.b0, k, t.b1), _mm512_permutex2var_ps(t.b2, k, t.b3));
    }
    // The low 16 bits of TruncToInt(v) (all a 16-bit store keeps): the
    // clamp to +-2^30 alone. vmaxps and vminps return their second operand
    // when either is NaN, so a NaN lane becomes -2^30 here, and like the
    // pins +-2^30 and the NaN rule's 0 its low 16 bits are 0.
    static I TruncToDepthBits(F v) {
        const F clamped = _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-kTruncLimit)), _mm512_set1_ps(kTruncLimit));
        return _mm512_cvttps_epi32(clamped);
    }

    static bool WordsBelow2048(I top, I bottom) {
        return _mm512_test_epi16_mask(_mm512_or_si512(top, bottom), _mm512_set1_epi16(static_cast<short>(0xF800))) == 0;
    }
    static F SumSquaresInFloat(I i, I q) {
        const F fi = _mm512_cvtepi32_ps(i);
        const F fq = _mm512_cvtepi32_ps(q);
        return _mm512_add_ps(_mm512_mul_ps(fi, fi), _mm512_mul_ps(fq, fq));
    }
    // Float lanes or double lanes, as kFloatSquaresLimit allows.
    static F SumSquaresToFloat(I i, I q) {
        const M big = _mm512_cmpgt_epi32_mask(_mm512_max_epi32(_mm512_abs_epi32(i), _mm512_abs_epi32(q)),
                                              _mm512_set1_epi32(kFloatSquaresLimit));
        if (big == 0) return SumSquaresInFloat(i, q);
        const __m512d il = _mm512_cvtepi32_pd(_mm512_castsi512_si256(i));
        const __m512d ih = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(i, 1));
        const __m512d ql = _mm512_cvtepi32_pd(_mm512_castsi512_si256(q));
        const __m512d qh = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(q, 1));
        return ToFloat({_mm512_add_pd(_mm512_mul_pd(il, il), _mm512_mul_pd(ql, ql)),
                        _mm512_add_pd(_mm512_mul_pd(ih, ih), _mm512_mul_pd(qh, qh))});
    }
    static bool BothBelow(F a, float la, F b, float lb) {
        const M below = _kand_mask16(_mm512_cmp_ps_mask(Abs(a), _mm512_set1_ps(la), _CMP_LT_OQ),
                                     _mm512_cmp_ps_mask(Abs(b), _mm512_set1_ps(lb), _CMP_LT_OQ));
        return below == 0xFFFF;
    }
    static bool AllEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ) == 0xFFFF; }
    static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    static F MulSubFrom(F a, F b, F c) { return _mm512_fnmadd_ps(a, b, c); }
    static bool Any(M m) { return m != 0; }
    // The arctangent's quotient and its error in float, the tie quotients
    // in double, as in the AVX2 rows (PhaseQuotientTies).
    static void DivideSplit(F num, F den, F& q, F& qerr) {
        PhaseDivideSplit<Avx512DepthOps, Avx512AtanOps>(num, den, q, qerr);
    }
    static F SmallTimesRange(I k, int range) {
        return _mm512_cvtepi32_ps(_mm512_mullo_epi32(k, _mm512_set1_epi32(range)));
    }
    // 32-bit products or double lanes, as Int32TimesRangeLimit allows.
    static F TimesRangeToFloat(I k, int range, int limit) {
        const M big = _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(k), _mm512_set1_epi32(limit));
        if (big == 0) return SmallTimesRange(k, range);
        const __m512d r = _mm512_set1_pd(static_cast<double>(range));
        return ToFloat({_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(k)), r),
                        _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(k, 1)), r)});
    }

    // --- row access ------------------------------------------------------------
    static F Load(const float* p) { return _mm512_load_ps(p); }
    static F LoadU(const float* p) { return _mm512_loadu_ps(p); }
    static void Store(float* p, F v) { _mm512_store_ps(p, v); }
    static I LoadI(const std::int32_t* p) { return _mm512_load_si512(p); }
    static void StoreI(std::int32_t* p, I v) { _mm512_store_si512(p, v); }
    static M LoadMask(const std::int32_t* p) { return _mm512_movepi32_mask(LoadI(p)); }
    static void StoreMask(std::int32_t* p, M m) { StoreI(p, _mm512_movm_epi32(m)); }
    static I Iota() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static I MulI(I a, I b) { return _mm512_mullo_epi32(a, b); }
    static F LoadReversed(const float* last) {
        return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                     _mm512_loadu_ps(last - 15));
    }
    static I LoadWords(const unsigned short* p) { return _mm512_loadu_si512(p); }
    static void SplitPairs(I v, I& even, I& odd) {
        even = _mm512_and_si512(v, _mm512_set1_epi32(0xFFFF));
        odd = _mm512_srli_epi32(v, 16);
    }
    // As depth_avx2.h: word compares into a 32-bit mask, then lanes with
    // neither of their two mask bits set.
    static M NoneEqual(I top, I bottom, unsigned short sample) {
        const I s = _mm512_set1_epi16(static_cast<short>(sample));
        const __mmask32 hit = _kor_mask32(_mm512_cmpeq_epi16_mask(top, s), _mm512_cmpeq_epi16_mask(bottom, s));
        const I words = _mm512_movm_epi16(hit);
        return _mm512_testn_epi32_mask(words, words);
    }
    // vpmovdw keeps the low 16 bits of each lane.
    static void StoreDepth(unsigned short* p, I v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(v));
    }
};

}  // namespace
}  // namespace detail
}  // namespace zebapi

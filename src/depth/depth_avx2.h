// Eight-lane AVX2 operations for the depth stages of depth_kernels.h and the
// row kernels of dual_freq_row.h and single_freq_row.h. The stages are the
// templates the scalar reference runs, instantiated here with __m256 lanes;
// each operation below is the IEEE operation or exact integer operation its
// name says (double steps on two four-lane double halves, truncations pinned
// as the scalar ones), so every lane gives the scalar reference's bits.
//
// What is not shared with the scalar reference:
// - The frame loops. The reference handles one pixel at a time with the early
//   exits in the order of the tag-mode computation (saturation, amplitude,
//   then the next frequency) and no scratch memory; the vector row kernels
//   compute every stage for every lane over a chunk of the row and apply the
//   same exits as selects, which only pays with lanes. The reference's loop
//   also stays its own so that the order of the exits and the last distances
//   of the vector rows are checked against an independent form. Both loops
//   call the same stage templates.
// - Steps the vector rows do in fewer operations, each with the reason it
//   gives the same result where it is written: the amplitude test on the
//   sum of squares (WeakSumSquaresLimit), in float lanes without testing |I|
//   and |Q| when the raw words are below 2048 (kSmallPhaseArgLimit); the
//   saturation test on the raw words (Unclipped); the plain
//   wiggling truncations on frames that keep them in range
//   (WigglingInRange); the depth product in float where the halved ray
//   factor is exact (TagUnwrapDepth); the arctangent's quotient in float
//   on the rows' arguments, with its two tie quotients in double
//   (PhaseQuotientTies), and without the test for them when the raw words
//   are below 2048 (SmallPhaseArgs); the tag-mode phase arguments unhalved
//   (TagPhaseReduced); the whole parts of the wiggling by one rounding
//   (WholeWiggling); the last distances once per chunk (KeepLastReached);
//   the octant base angles by permutes (atan2_avx2.h); the wiggling entries
//   of a step from one window of the table (below); and where the
//   operations type has one, the wiggling lookup from a register copy of
//   the table (depth_avx512.h).
// - The exact forms an operations type picks for itself (SumSquaresToFloat,
//   TimesRangeToFloat, TruncToIntD): 64-bit integers in the scalar ops,
//   float or double lanes here, each exact over the values it is used on.
//
// Include only from *_avx2.cpp files. Everything here has internal linkage:
// an AVX2 copy of a function must never be shared with baseline code.
#pragma once

#ifndef __AVX2__
#error "depth_avx2.h needs an AVX2 translation unit (*_avx2.cpp)"
#endif

#include <immintrin.h>

#include <cstdint>

#include "depth/depth_kernels.h"
#include "simd/atan2_avx2.h"
#include "simd/lookup_avx2.h"

namespace zebapi {
namespace detail {
namespace {

// Lookups: GatherLookups or LoadLookups (simd/lookup_avx2.h), the form of
// the wiggling and strided-map lookups.
template <class Lookups>
struct Avx2DepthOpsWith : Avx2AtanOps {
    using I = __m256i;
    struct D {
        __m256d lo, hi;
    };
    static constexpr int kLanes = 8;

    static M Lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M Eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static M And(M a, M b) { return _mm256_and_ps(a, b); }
    static M Or(M a, M b) { return _mm256_or_ps(a, b); }
    static M AndNot(M a, M b) { return _mm256_andnot_ps(a, b); }
    static M Not(M a) { return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }

    static I SetI(int v) { return _mm256_set1_epi32(v); }
    static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
    static M GtI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    static M EqI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
    static I MaxI(I a, I b) { return _mm256_max_epi32(a, b); }
    static I SelectI(M m, I a, I b) { return _mm256_blendv_epi8(b, a, _mm256_castps_si256(m)); }
    // A mask's lanes are all ones or all zeros (every mask here comes from a
    // comparison), so clearing by it is one and-not.
    static I ZeroWhereI(M m, I v) { return _mm256_andnot_si256(_mm256_castps_si256(m), v); }
    // A true lane of a mask is all ones, i.e. -1.
    static I AddOneWhere(M m, I a) { return _mm256_sub_epi32(a, _mm256_castps_si256(m)); }

    static F IntToFloat(I v) { return _mm256_cvtepi32_ps(v); }
    // TruncToDepthBits (the value clamped to the pins; max returns its
    // second operand for a NaN lane), with NaN lanes then cleared.
    static I TruncToInt(F v) {
        return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)), TruncToDepthBits(v));
    }
    static I TruncInRange(F v) { return _mm256_cvttps_epi32(v); }
    static F TruncToWhole(F v) { return _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }

    static D ToDouble(F v) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
    }
    static F ToFloat(D v) { return _mm256_set_m128(_mm256_cvtpd_ps(v.hi), _mm256_cvtpd_ps(v.lo)); }
    static D SetD(double v) { return {_mm256_set1_pd(v), _mm256_set1_pd(v)}; }
    static D AddD(D a, D b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
    static D MulD(D a, D b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
    // With the constant first, max and min return a NaN lane's own NaN (their
    // second operand), which converts to INT_MIN; no clamped value does, so
    // those lanes are found after the conversion and cleared.
    static I TruncToIntD(D v) {
        const __m256d lo = _mm256_set1_pd(-static_cast<double>(kTruncLimit));
        const __m256d hi = _mm256_set1_pd(static_cast<double>(kTruncLimit));
        const __m128i a = _mm256_cvttpd_epi32(_mm256_min_pd(hi, _mm256_max_pd(lo, v.lo)));
        const __m128i b = _mm256_cvttpd_epi32(_mm256_min_pd(hi, _mm256_max_pd(lo, v.hi)));
        const I t = _mm256_set_m128i(b, a);
        return _mm256_andnot_si256(_mm256_cmpeq_epi32(t, _mm256_set1_epi32(INT32_MIN)), t);
    }

    static F Sqrt(F v) { return _mm256_sqrt_ps(v); }
    static F Gather(const float* table, I i) { return Lookups::Floats(table, i); }
    // Lookups of eight lanes. A register copy of the first 64 entries, as the
    // AVX-512 operations keep, needs eight permutes and seven blends per
    // lookup here; on Zen 5 that made the tag-mode row 14% slower than the
    // gathers, so this path keeps them (or single loads, kAvx2Loads).
    using Table = const float*;
    static Table LoadTable(const float* table) { return table; }
    static void Lookup2(Table table, I i0, I i1, F& v0, F& v1) {
        v0 = Gather(table, i0);
        v1 = Gather(table, i1);
    }

    // Wiggling lookups through a window. The wiggling tables are sampled
    // every 50 or 100 mm, and the eight pixels of a step are neighbours in a
    // row, so their indices nearly always lie within a few entries of each
    // other and of the previous step's. The eight entries from kWindowLead
    // below the previous step's last index are one load, and a lane permute
    // per lookup takes each lane's entry from it (on Zen 5 the gathers of
    // 64-bit pairs below took a sixth of the tag-mode row and a fifth of the
    // single-frequency one). The previous step's index is known long before
    // this step's, so the window is not on this step's chain of dependent
    // operations; taken from the step's own first index it was (a round trip
    // through a general register), and the tag-mode row was 1.5 % slower. A
    // step whose indices do not all fall inside the window (a depth edge
    // across it, the first step of a row) takes the pair lookups. The window
    // starts inside the table and ends at its last entry at the latest, so
    // it never reads outside it.
    static constexpr int kWindowLead = 3;
    // Whether both index vectors, relative to the window that starts at
    // `start` (into j0 and j1), lie inside it, and the next step's window
    // (into `start`) for a table of kSize entries: relative indices 0 .. 7
    // are those whose bits above the third are all clear, which one test of
    // their bitwise or answers (a negative one has its sign bit set).
    template <int kSize>
    static bool InWindow(I i0, I i1, int& start, I& j0, I& j1) {
        const I base = _mm256_set1_epi32(start);
        j0 = _mm256_sub_epi32(i0, base);
        j1 = _mm256_sub_epi32(i1, base);
        const int next = _mm256_extract_epi32(i0, 7) - kWindowLead;
        start = next < 0 ? 0 : (next > kSize - 8 ? kSize - 8 : next);
        return _mm256_testz_si256(_mm256_or_si256(j0, j1), _mm256_set1_epi32(~7));
    }

    // A compact wiggling table (CompactWiggling), read by i0 itself: both
    // entries of a lane looked up at its index, from windows of byIndex0 and
    // byIndex1, or else as one 64-bit pair (byIndexPairs): two lookups of
    // four pairs read all sixteen. The first reads lanes 0, 1, 4, 5, the
    // second 2, 3, 6, 7, so that one shuffle of each 128-bit half puts the
    // first entries, and another the second ones, back in lane order.
    static constexpr bool kCompactByIndex = true;
    struct PairTable {
        const double* pairs;
        const float* t0;
        const float* t1;
        mutable int start = 0;  // the next lookup's window
    };
    static PairTable LoadPairTable(const CompactWiggling& c) {
        return {reinterpret_cast<const double*>(c.byIndexPairs), c.byIndex0, c.byIndex1};
    }
    static void LookupPairs(const double* pairs, I k, F& v0, F& v1) {
        const I order = _mm256_permutevar8x32_epi32(k, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
        const __m256 a = _mm256_castpd_ps(Lookups::Pairs(pairs, _mm256_castsi256_si128(order)));
        const __m256 b = _mm256_castpd_ps(Lookups::Pairs(pairs, _mm256_extracti128_si256(order, 1)));
        v0 = _mm256_shuffle_ps(a, b, 0x88);
        v1 = _mm256_shuffle_ps(a, b, 0xDD);
    }
    static void LookupPair(const PairTable& t, I k, F& v0, F& v1) {
        const int start = t.start;
        I j, unused;
        if (InWindow<kCompactByIndexEntries>(k, k, t.start, j, unused)) {
            v0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(t.t0 + start), j);
            v1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(t.t1 + start), j);
            return;
        }
        LookupPairs(t.pairs, k, v0, v1);
    }
    // The tag-mode rows' wiggling tables: lane i0's entry and that of its
    // upper neighbour (UpperNeighbour) from one window of the table, or
    // else both as one 64-bit lookup of the neighbour pairs
    // (BuildWigglingPairs, TagFrame::wigPairs1 / 2), the second one kept
    // only where the lane interpolates upward.
    struct TagTable {
        const double* pairs;
        const float* table;
        mutable int start = 0;  // the next lookup's window
    };
    static TagTable LoadTagTable(const float* table, const float* pairs) {
        return {reinterpret_cast<const double*>(pairs), table};
    }
    // i0 is clamped into the table. Its upper neighbour UpperNeighbour(i0,
    // up) is i0 + 1 where the lane interpolates upward, except at the last
    // entry, where it is the entry itself; inside a window i0 + 1 is at most
    // the last entry, so the window needs no clamp of it, and a lane at the
    // last entry that interpolates upward (i0 + 1 just past the window)
    // takes the pairs.
    static void LookupNeighbours(const TagTable& t, I i0, M up, F& v0, F& v1) {
        const I i1 = AddOneWhere(up, i0);
        const int start = t.start;
        I j0, j1;
        if (InWindow<kWigglingTableSize>(i0, i1, t.start, j0, j1)) {
            const F window = _mm256_loadu_ps(t.table + start);
            v0 = _mm256_permutevar8x32_ps(window, j0);
            v1 = _mm256_permutevar8x32_ps(window, j1);
            return;
        }
        F next;
        LookupPairs(t.pairs, i0, v0, next);
        v1 = Select(up, next, v0);
    }
    // The low 16 bits of TruncToInt(v) (all a 16-bit store keeps): the
    // clamp to +-2^30 alone. vmaxps and vminps return their second operand
    // when either is NaN, so a NaN lane becomes -2^30 here, and like the
    // pins +-2^30 and the NaN rule's 0 its low 16 bits are 0.
    static I TruncToDepthBits(F v) {
        const F clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-kTruncLimit)), _mm256_set1_ps(kTruncLimit));
        return _mm256_cvttps_epi32(clamped);
    }

    // Whether every 16-bit sample of both word vectors is below 2048.
    static bool WordsBelow2048(I top, I bottom) {
        return _mm256_testz_si256(_mm256_or_si256(top, bottom), _mm256_set1_epi16(static_cast<short>(0xF800)));
    }
    // (float)(i * i + q * q) in float lanes, exact for |i|, |q| <= 2047.
    static F SumSquaresInFloat(I i, I q) {
        const F fi = _mm256_cvtepi32_ps(i);
        const F fq = _mm256_cvtepi32_ps(q);
        return _mm256_add_ps(_mm256_mul_ps(fi, fi), _mm256_mul_ps(fq, fq));
    }
    // Float lanes or double lanes, as kFloatSquaresLimit allows.
    static F SumSquaresToFloat(I i, I q) {
        const I big = _mm256_cmpgt_epi32(_mm256_max_epi32(_mm256_abs_epi32(i), _mm256_abs_epi32(q)),
                                         _mm256_set1_epi32(kFloatSquaresLimit));
        if (_mm256_testz_si256(big, big)) return SumSquaresInFloat(i, q);
        const __m256d il = _mm256_cvtepi32_pd(_mm256_castsi256_si128(i));
        const __m256d ih = _mm256_cvtepi32_pd(_mm256_extracti128_si256(i, 1));
        const __m256d ql = _mm256_cvtepi32_pd(_mm256_castsi256_si128(q));
        const __m256d qh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(q, 1));
        return ToFloat({_mm256_add_pd(_mm256_mul_pd(il, il), _mm256_mul_pd(ql, ql)),
                        _mm256_add_pd(_mm256_mul_pd(ih, ih), _mm256_mul_pd(qh, qh))});
    }
    // Whether |a| < la and |b| < lb in every lane (false on NaN).
    static bool BothBelow(F a, float la, F b, float lb) {
        const F below = _mm256_and_ps(_mm256_cmp_ps(Abs(a), _mm256_set1_ps(la), _CMP_LT_OQ),
                                      _mm256_cmp_ps(Abs(b), _mm256_set1_ps(lb), _CMP_LT_OQ));
        return _mm256_movemask_ps(below) == 0xFF;
    }
    // Whether a == b in every lane (false on NaN).
    static bool AllEqual(F a, F b) { return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ)) == 0xFF; }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    static F MulSubFrom(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
    static bool Any(M m) { return !_mm256_testz_ps(m, m); }
    // The arctangent's quotient and its error in float (PhaseQuotientTies):
    // the rows' phase arguments are in the domain where that gives the
    // double form's arctangent, except for the two tie quotients, which take
    // the double form (the whole vector, as they are rare).
    static void DivideSplit(F num, F den, F& q, F& qerr) {
        PhaseDivideSplit<Avx2DepthOpsWith, Avx2AtanOps>(num, den, q, qerr);
    }
    // TimesRangeToFloat of counts known to be within its 32-bit limit.
    static F SmallTimesRange(I k, int range) {
        return _mm256_cvtepi32_ps(_mm256_mullo_epi32(k, _mm256_set1_epi32(range)));
    }
    // 32-bit products or double lanes, as Int32TimesRangeLimit allows.
    static F TimesRangeToFloat(I k, int range, int limit) {
        const I big = _mm256_cmpgt_epi32(_mm256_abs_epi32(k), _mm256_set1_epi32(limit));
        if (_mm256_testz_si256(big, big)) return SmallTimesRange(k, range);
        const __m256d r = _mm256_set1_pd(static_cast<double>(range));
        return ToFloat({_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(k)), r),
                        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(k, 1)), r)});
    }

    // --- row access ------------------------------------------------------------
    static F Load(const float* p) { return _mm256_load_ps(p); }
    static F LoadU(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, F v) { _mm256_store_ps(p, v); }
    static I LoadI(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreI(std::int32_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static M LoadMask(const std::int32_t* p) { return _mm256_castsi256_ps(LoadI(p)); }
    static void StoreMask(std::int32_t* p, M m) { StoreI(p, _mm256_castps_si256(m)); }
    static I Iota() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    // The kLanes values ending at `last`, last one first.
    static F LoadReversed(const float* last) {
        return _mm256_permutevar8x32_ps(_mm256_loadu_ps(last - 7), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    // Samples 2x and 2x + 1 of kLanes consecutive x: the even sample is the
    // low half of each 32-bit word, the odd one the high half.
    static I LoadWords(const unsigned short* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void SplitPairs(I v, I& even, I& odd) {
        even = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
        odd = _mm256_srli_epi32(v, 16);
    }
    // Lanes none of whose four samples (the pairs of `top` and `bottom` as
    // LoadWords gives them) equals `sample`: compared as 16-bit words, a lane
    // is clear when both its words are.
    static M NoneEqual(I top, I bottom, unsigned short sample) {
        const I s = _mm256_set1_epi16(static_cast<short>(sample));
        const I hit = _mm256_or_si256(_mm256_cmpeq_epi16(top, s), _mm256_cmpeq_epi16(bottom, s));
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(hit, _mm256_setzero_si256()));
    }
    // The low 16 bits of each lane, stored as kLanes depth values: the two
    // low bytes of each lane gathered into the first eight bytes of its
    // 128-bit half, and the two halves' first eight bytes joined.
    static void StoreDepth(unsigned short* p, I v) {
        const I low = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13,
                                -1, -1, -1, -1, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(low, 0x08)));
    }
};

using Avx2DepthOps = Avx2DepthOpsWith<GatherLookups>;
using Avx2LoadsDepthOps = Avx2DepthOpsWith<LoadLookups>;

}  // namespace
}  // namespace detail
}  // namespace zebapi

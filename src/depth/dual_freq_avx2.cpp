// Tag-mode depth row kernel, eight pixels per step (AVX2): the four raw
// planes' 2 x 2 blocks de-interleaved into 32-bit lanes, both frequencies'
// phases, amplitudes, corrected distances and the unwrapping computed lane
// for lane with the scalar reference's operations, then the reference's
// order of rejections applied as selects.
#include <cstddef>
#include <cstdint>

#include "depth/depth_avx2.h"
#include "depth/dual_freq.h"

namespace zebapi {
namespace detail {
namespace {

struct RoleTaps {
    __m256i ip, qp, in, qn;
};

// The tap roles of a flip mode (the table of the tag-mode computation).
template <int kFlip>
inline RoleTaps Roles(const Blocks8& b) {
    if constexpr (kFlip == FLIP_NONE) return {b.s00, b.s10, b.s11, b.s01};
    else if constexpr (kFlip == FLIP_VERTICAL) return {b.s10, b.s00, b.s01, b.s11};
    else if constexpr (kFlip == FLIP_HORIZONTAL) return {b.s01, b.s11, b.s10, b.s00};
    else return {b.s11, b.s01, b.s00, b.s10};
}

template <int kFlip>
inline RoleTaps LoadRoles(const unsigned short* block, std::size_t rawRow) {
    return Roles<kFlip>(LoadBlocks8(block, block + rawRow));
}

inline __m256 Saturated(const RoleTaps& t) {
    const __m256i s = _mm256_set1_epi32(kSaturatedSample);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(t.ip, s), _mm256_cmpeq_epi32(t.qp, s)),
                                        _mm256_or_si256(_mm256_cmpeq_epi32(t.in, s), _mm256_cmpeq_epi32(t.qn, s)));
    return _mm256_castsi256_ps(any);
}

inline __m256 PairPhase(const RoleTaps& a, const RoleTaps& b) {
    const __m256i i = _mm256_sub_epi32(_mm256_sub_epi32(a.ip, b.ip), _mm256_sub_epi32(a.in, b.in));
    const __m256i q = _mm256_sub_epi32(_mm256_sub_epi32(a.qp, b.qp), _mm256_sub_epi32(a.qn, b.qn));
    const __m256 half = _mm256_set1_ps(0.5f);
    return PhaseAtan2x8(_mm256_mul_ps(half, IntToFloat(q)), _mm256_mul_ps(half, IntToFloat(i)));
}

inline __m256 PlaneAmplitude(const RoleTaps& t) {
    return Amplitudex8(_mm256_sub_epi32(t.ip, t.in), _mm256_sub_epi32(t.qp, t.qn));
}

// TagDistance of eight lanes.
inline __m256 Distance(const TagFreq& fr, __m256 phase, __m256 wigScale, __m256 fppn) {
    const __m256 range = _mm256_set1_ps(fr.rangeF);
    const __m256 d = WrapOncex8(
        _mm256_add_ps(_mm256_mul_ps(phase, _mm256_set1_ps(fr.phaseToMm)), _mm256_set1_ps(fr.offset)), range);
    const __m256 w = WigglingErrorx8(fr.wigTable, d, wigScale, false, 0);
    const __m256 corrected =
        _mm256_sub_ps(_mm256_add_ps(d, IntToFloat(TruncToIntx8(fppn))), IntToFloat(TruncToIntx8(w)));
    return WrapOncex8(corrected, range);
}

// WrapCount of eight lanes: the float product widened, plus 0.5 in double,
// truncated; a NaN product gives 0.
inline __m256i WrapCounts(__m256 e, __m256 d, float inv) {
    const __m256 product = _mm256_mul_ps(_mm256_sub_ps(e, d), _mm256_set1_ps(inv));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i k = Combine(TruncToIntx4NoNan(_mm256_add_pd(LowHalf(product), half)),
                              TruncToIntx4NoNan(_mm256_add_pd(HighHalf(product), half)));
    return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(product, product, _CMP_UNORD_Q)), k);
}

// (float)(k * range). While every |k| is at most 2^24 / |range| the integer
// product is below 2^24 and converts exactly from 32 bits; otherwise it is
// formed in double, where it is exact for |range| < 2^22.
inline __m256 TimesRange(__m256i k, int range) {
    const int absRange = range < 0 ? -range : range;
    const int kLimit = absRange > 0 ? (1 << 24) / absRange : 1 << 30;
    const __m256i big = _mm256_cmpgt_epi32(_mm256_abs_epi32(k), _mm256_set1_epi32(kLimit));
    if (_mm256_testz_si256(big, big)) return _mm256_cvtepi32_ps(_mm256_mullo_epi32(k, _mm256_set1_epi32(range)));
    const __m256d r = _mm256_set1_pd(static_cast<double>(range));
    return ToFloats(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(k)), r),
                    _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(k, 1)), r));
}

// TagUnwrapDepth of eight lanes, as 32-bit depth values before packing.
inline __m128i UnwrapDepth(const Unwrap& uw, __m256 d1, __m256 d2, __m256 rayCos) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 noDistance = _mm256_or_ps(_mm256_cmp_ps(d1, zero, _CMP_EQ_OQ), _mm256_cmp_ps(d2, zero, _CMP_EQ_OQ));
    const __m256 rc = _mm256_set1_ps(uw.rcF);
    __m256 e = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(uw.a1), d1), _mm256_mul_ps(_mm256_set1_ps(uw.a2), d2));
    e = WrapOncex8(e, rc);
    const __m256i k1 = WrapCounts(e, d1, uw.inv1);
    const __m256i k2 = WrapCounts(e, d2, uw.inv2);
    const __m256 u1 = _mm256_add_ps(d1, TimesRange(k1, uw.r1));
    const __m256 u2 = _mm256_add_ps(d2, TimesRange(k2, uw.r2));
    const __m256 sum = _mm256_add_ps(u1, u2);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256 z = ToFloats(_mm256_mul_pd(_mm256_mul_pd(LowHalf(rayCos), half), LowHalf(sum)),
                              _mm256_mul_pd(_mm256_mul_pd(HighHalf(rayCos), half), HighHalf(sum)));
    __m256 v = _mm256_blendv_ps(u1, _mm256_add_ps(u1, rc), _mm256_cmp_ps(z, zero, _CMP_LT_OQ));
    v = _mm256_blendv_ps(v, _mm256_sub_ps(u1, rc), _mm256_cmp_ps(z, rc, _CMP_GT_OQ));
    const __m256 gap = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(v, u2));
    const __m256 disagree = _mm256_cmp_ps(gap, _mm256_set1_ps(static_cast<float>(kMaxUnwrapDisagreementMm)),
                                          _CMP_GT_OQ);
    const __m128i depth = TruncToDepthx8(z);
    const __m256 reject = _mm256_or_ps(noDistance, disagree);
    const __m128i rejectMask = _mm_packs_epi32(_mm256_castsi256_si128(_mm256_castps_si256(reject)),
                                               _mm256_extracti128_si256(_mm256_castps_si256(reject), 1));
    return _mm_andnot_si128(rejectMask, depth);
}

// Eight 16-bit lane masks from eight 32-bit ones.
inline __m128i Narrow(__m256 mask) {
    const __m256i m = _mm256_castps_si256(mask);
    return _mm_packs_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
}

// Map modes: consecutive increasing indices, consecutive decreasing ones
// (mirrored columns), any other step (binned frames).
enum MapMode { kMapForward, kMapReverse, kMapStrided };

template <int kMode>
inline __m256 LoadMap(const float* map, long long p0, __m256i strideLanes) {
    if constexpr (kMode == kMapForward) {
        return _mm256_loadu_ps(map + p0);
    } else if constexpr (kMode == kMapReverse) {
        return _mm256_permutevar8x32_ps(_mm256_loadu_ps(map + p0 - 7), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    } else {
        const __m256i idx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p0)), strideLanes);
        return _mm256_i32gather_ps(map, idx, 4);
    }
}

// Keeps, per lane, the value and pixel index of the last pixel that reached
// a distance step; the row's last such pixel is then the lane with the
// highest index.
struct LastTracker {
    __m256i index = _mm256_set1_epi32(-1);
    __m256 value = _mm256_setzero_ps();
    void Update(__m256 reached, __m256i lanes, __m256 d) {
        index = BlendInt(index, lanes, reached);
        value = _mm256_blendv_ps(value, d, reached);
    }
    void StoreLast(float& last) const {
        alignas(32) int idx[8];
        alignas(32) float val[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx), index);
        _mm256_store_ps(val, value);
        int best = -1, lane = 0;
        for (int k = 0; k < 8; ++k) {
            if (idx[k] > best) {
                best = idx[k];
                lane = k;
            }
        }
        if (best >= 0) last = val[lane];
    }
};

// Pixels per pass: each pass over a chunk is a short loop whose iterations
// are independent, so the processor overlaps several of them instead of
// waiting on one long chain of dependent operations per block.
constexpr int kChunk = 64;

template <int kFlip, int kMode>
void TagRowKernel(const TagFrame& f, const TagRow& r, int x0, int n, LastDistances& last) {
    const std::size_t rawRow = 2 * static_cast<std::size_t>(f.width);
    const std::size_t plane = r.plane;
    const __m256 threshold = _mm256_set1_ps(f.threshold);
    const __m256 wigScale = _mm256_set1_ps(f.wigScale);
    const __m256i strideLanes =
        _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(r.mapStep)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i laneOffsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 allOnes = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    LastTracker last1, last2;
    alignas(32) float phase1[kChunk], phase2[kChunk], dist1[kChunk], dist2[kChunk];
    alignas(32) float reach1[kChunk], reach2[kChunk];
    alignas(16) std::uint16_t exitValue[kChunk], exitMask[kChunk];
    for (int c0 = x0; c0 < x0 + n; c0 += kChunk) {
        const int m = x0 + n - c0 < kChunk ? x0 + n - c0 : kChunk;
        // Phases, amplitude tests and saturation of both frequencies.
        for (int j = 0; j < m; j += 8) {
            const unsigned short* block = r.block0 + 2 * static_cast<std::size_t>(c0 + j);
            const RoleTaps t2 = LoadRoles<kFlip>(block + 2 * plane, rawRow);
            const RoleTaps t3 = LoadRoles<kFlip>(block + 3 * plane, rawRow);
            const RoleTaps t0 = LoadRoles<kFlip>(block, rawRow);
            const RoleTaps t1 = LoadRoles<kFlip>(block + plane, rawRow);
            const __m256 sat2 = Saturated(t2);
            const __m256 weak3 = _mm256_cmp_ps(threshold, PlaneAmplitude(t3), _CMP_GT_OQ);
            const __m256 sat0 = Saturated(t0);
            const __m256 weak0 = _mm256_cmp_ps(threshold, PlaneAmplitude(t0), _CMP_GT_OQ);
            _mm256_store_ps(phase1 + j, PairPhase(t2, t3));
            _mm256_store_ps(phase2 + j, PairPhase(t0, t1));
            const __m256 reached1 = _mm256_andnot_ps(_mm256_or_ps(sat2, weak3), allOnes);
            _mm256_store_ps(reach1 + j, reached1);
            _mm256_store_ps(reach2 + j, _mm256_andnot_ps(_mm256_or_ps(sat0, weak0), reached1));
            // The reference's order of exits, last one first: frequency 2
            // weak, frequency 2 saturated, frequency 1 weak, frequency 1
            // saturated. exitMask marks pixels that leave early, exitValue
            // what they leave with.
            const __m128i one = _mm_set1_epi16(kSaturatedDepth);
            __m128i value = _mm_and_si128(Narrow(sat0), one);
            value = _mm_andnot_si128(Narrow(weak3), value);
            value = _mm_blendv_epi8(value, one, Narrow(sat2));
            const __m128i exits = Narrow(_mm256_or_ps(_mm256_or_ps(sat2, weak3), _mm256_or_ps(sat0, weak0)));
            _mm_store_si128(reinterpret_cast<__m128i*>(exitValue + j), value);
            _mm_store_si128(reinterpret_cast<__m128i*>(exitMask + j), exits);
        }
        // Corrected wrapped distances.
        for (int j = 0; j < m; j += 8) {
            const long long p0 = r.mapBase + r.mapStep * (c0 + j);
            _mm256_store_ps(dist1 + j, Distance(f.fr1, _mm256_load_ps(phase1 + j), wigScale,
                                                LoadMap<kMode>(f.fppn1, p0, strideLanes)));
            _mm256_store_ps(dist2 + j, Distance(f.fr2, _mm256_load_ps(phase2 + j), wigScale,
                                                LoadMap<kMode>(f.fppn2, p0, strideLanes)));
        }
        // Unwrapping, early exits, last distances.
        for (int j = 0; j < m; j += 8) {
            const int x = c0 + j;
            const long long p0 = r.mapBase + r.mapStep * x;
            const __m256 d1 = _mm256_load_ps(dist1 + j);
            const __m256 d2 = _mm256_load_ps(dist2 + j);
            const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(x), laneOffsets);
            last1.Update(_mm256_load_ps(reach1 + j), lanes, d1);
            last2.Update(_mm256_load_ps(reach2 + j), lanes, d2);
            const __m128i depth = UnwrapDepth(f.uw, d1, d2, LoadMap<kMode>(f.rayCos, p0, strideLanes));
            const __m128i out = _mm_blendv_epi8(depth, _mm_load_si128(reinterpret_cast<const __m128i*>(exitValue + j)),
                                                _mm_load_si128(reinterpret_cast<const __m128i*>(exitMask + j)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out + x), out);
        }
    }
    last1.StoreLast(last.d1);
    last2.StoreLast(last.d2);
}

using RowFn = void (*)(const TagFrame&, const TagRow&, int, int, LastDistances&);

template <int kFlip>
RowFn RowFor(long long step) {
    if (step == 1) return TagRowKernel<kFlip, kMapForward>;
    if (step == -1) return TagRowKernel<kFlip, kMapReverse>;
    return TagRowKernel<kFlip, kMapStrided>;
}

}  // namespace

// dual_freq_avx512.cpp builds this file a second time, for AVX-512, with the
// entry named TagRowAvx512.
#ifndef ZEB_TAG_ROW_ENTRY
#define ZEB_TAG_ROW_ENTRY TagRowAvx2
#endif

void ZEB_TAG_ROW_ENTRY(const TagFrame& f, const TagRow& r, int x0, int n, LastDistances& last) {
    RowFn fn;
    switch (f.flip) {
        case FLIP_NONE: fn = RowFor<FLIP_NONE>(r.mapStep); break;
        case FLIP_VERTICAL: fn = RowFor<FLIP_VERTICAL>(r.mapStep); break;
        case FLIP_HORIZONTAL: fn = RowFor<FLIP_HORIZONTAL>(r.mapStep); break;
        default: fn = RowFor<FLIP_BOTH>(r.mapStep); break;
    }
    fn(f, r, x0, n, last);
}

}  // namespace detail
}  // namespace zebapi

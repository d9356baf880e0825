// Tag-mode depth row kernel over a vector operations type O (depth_avx2.h,
// depth_avx512.h), O::kLanes pixels per step: the four raw planes' 2 x 2
// blocks de-interleaved into 32-bit lanes, both frequencies' phases,
// amplitude tests (on the sum of squares, WeakSumSquaresLimit), corrected
// distances and the unwrapping computed lane for lane
// by the stage templates the scalar reference runs, then the reference's
// order of exits applied as selects.
//
// Include after the operations header, only from the *_avx2.cpp and
// *_avx512.cpp files: everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "depth/depth_kernels.h"
#include "depth/dual_freq.h"
#include "depth/row_passes.h"

namespace zebapi {
namespace detail {
namespace {

// The raw words (two samples per 32-bit lane) of the two raw rows of
// O::kLanes consecutive blocks of one plane.
template <class O>
struct BlockWords {
    typename O::I top, bottom;
};
template <class O>
inline BlockWords<O> LoadBlockWords(const unsigned short* block, std::size_t rawRow) {
    return {O::LoadWords(block), O::LoadWords(block + rawRow)};
}

// The tap roles of a flip mode (the table of the tag-mode computation).
template <class O, int kFlip>
inline TapsOf<O> RolesOf(const BlockWords<O>& w) {
    typename O::I s00, s01, s10, s11;
    O::SplitPairs(w.top, s00, s01);
    O::SplitPairs(w.bottom, s10, s11);
    if constexpr (kFlip == FLIP_NONE) return {s00, s10, s11, s01};
    else if constexpr (kFlip == FLIP_VERTICAL) return {s10, s00, s01, s11};
    else if constexpr (kFlip == FLIP_HORIZONTAL) return {s01, s11, s10, s00};
    else return {s11, s01, s00, s10};
}

// Lanes none of whose block's samples is clipped. Every defined flip mode
// gives the four roles to the block's four samples in some order, so "no
// role equals 1023" (TapsSaturated) is "no sample of the block equals 1023",
// which the words answer without the roles.
template <class O>
inline typename O::M Unclipped(const BlockWords<O>& w) {
    return O::NoneEqual(w.top, w.bottom, kSaturatedSample);
}

// The float sum of squares of a plane's amplitude (TagAmplitude's I and Q,
// from its roles), for the test against WeakSumSquaresLimit: while every
// sample of the plane's blocks is below 2048, I and Q are within 2047 and
// the float squares are exact (kFloatSquaresLimit) without a test of them.
template <class O>
inline typename O::F PlaneSumSquares(const BlockWords<O>& w, const TapsOf<O>& t) {
    const typename O::I i = O::SubI(t.ip, t.in), q = O::SubI(t.qp, t.qn);
    return O::WordsBelow2048(w.top, w.bottom) ? O::SumSquaresInFloat(i, q) : O::SumSquaresToFloat(i, q);
}

// Whether every sample of both planes of a frequency's pair is below 2048:
// the pair's arctangent arguments are then within SmallPhaseArgs' domain.
template <class O>
inline bool SmallSamples(const BlockWords<O>& a, const BlockWords<O>& b) {
    return O::WordsBelow2048(O::OrI(a.top, b.top), O::OrI(a.bottom, b.bottom));
}

// Map modes: consecutive increasing indices, consecutive decreasing ones
// (mirrored columns), any other step (binned frames).
enum MapMode { kMapForward, kMapReverse, kMapStrided };

template <class O, int kMode>
inline typename O::F LoadMap(const float* map, long long p0, typename O::I strideLanes) {
    if constexpr (kMode == kMapForward) {
        return O::LoadU(map + p0);
    } else if constexpr (kMode == kMapReverse) {
        return O::LoadReversed(map + p0);
    } else {
        return O::Gather(map, O::AddI(O::SetI(static_cast<int>(p0)), strideLanes));
    }
}

// The distance of the last pixel of a chunk that reached a distance step
// (reach[j] all ones), into `last`; unchanged when none did. Chunks run in
// increasing x, so after the row `last` holds the distance of the row's last
// such pixel, as the reference's assignment in pixel order leaves it. Most
// pixels reach, so the scan from the end usually stops at once.
inline void KeepLastReached(const std::int32_t* reach, const float* dist, int m, float& last) {
    for (int j = m - 1; j >= 0; --j) {
        if (reach[j] != 0) {
            last = dist[j];
            return;
        }
    }
}

// Software prefetch of the raw rows below. The eight raw rows a depth row
// reads (two in each of four planes) are eight streams beside the three maps
// and the output; on Zen 5 the hardware prefetcher leaves the kernel waiting
// on them (a frame from DRAM took a quarter longer than from the caches), and
// fetching the next depth row's lines while this one is computed brings the
// frame close to its cache-resident time. One prefetch per
// 64-byte line of each raw row, i.e. every 64 / (4 L) steps of L pixels.
template <class O>
inline void PrefetchBelow(const unsigned short* block, std::size_t plane, std::size_t rawRow, std::size_t ahead,
                          int step) {
    if (step % kRawStepsPerLine<O::kLanes> != 0) return;
    for (std::size_t k = 0; k < 4; ++k) {
        const unsigned short* below = block + k * plane + ahead;
        _mm_prefetch(reinterpret_cast<const char*>(below), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(below + rawRow), _MM_HINT_T0);
    }
}

// Pixels per pass: each pass over a chunk is a short loop whose iterations
// are independent, so the processor overlaps several of them instead of
// waiting on one long chain of dependent operations per block. The chains
// are cut into six passes (the arctangents' reductions, the phases, the
// wrapped distances, the corrected distances, the unwrapped distances, the
// depths): in fewer, the processor ran out of room for the operations
// waiting on them before it reached the next independent block (on Zen 5,
// splitting the wrapped distances and the unwrapping off into passes of
// their own took 11 % off the AVX2 row and 8 % off the 512-bit one).
constexpr int kTagChunk = 64;

// kInRange: the frame's wiggling stays in range (TagWigglingInRange for both
// frequencies), so the rows run WigglingErrorNoFold<O, true>. Flattened: every
// stage is inlined into the loops (GCC otherwise keeps the unwrapping as a
// call, its vectors passed through memory).
template <class O, int kFlip, int kMode, bool kInRange>
__attribute__((flatten)) void TagRowKernel(const TagFrame& frame, float weakLimit, const TagRow& row, int x0, int n,
                                           LastDistances& last) {
    using F = typename O::F;
    using I = typename O::I;
    using M = typename O::M;
    constexpr int L = O::kLanes;
    static_assert(kTagChunk % L == 0, "whole vectors per chunk");
    // Local copies of the frame's constants: the stores of the chunk arrays
    // and of the depth row may alias anything the compiler cannot see, so it
    // would otherwise reload (and re-derive) them on every step.
    const TagFreq fr1 = frame.fr1, fr2 = frame.fr2;
    const Unwrap uw = frame.uw;
    const float* const fppn1 = frame.fppn1;
    const float* const fppn2 = frame.fppn2;
    const float* const rayCos = frame.rayCos;
    const TagRow r = row;
    const std::size_t rawRow = 2 * static_cast<std::size_t>(frame.width);
    const std::size_t plane = r.plane;
    const F weakBelow = O::Set(weakLimit);
    const F wigScale = O::Set(frame.wigScale);
    const I strideLanes = O::MulI(O::SetI(static_cast<int>(r.mapStep)), O::Iota());
    const I one = O::SetI(kSaturatedDepth);
    const I zero = O::SetI(0);
    const typename O::TagTable table1 = O::LoadTagTable(fr1.wigTable, frame.wigPairs1);
    const typename O::TagTable table2 = O::LoadTagTable(fr2.wigTable, frame.wigPairs2);
    float last1 = last.d1, last2 = last.d2;
    alignas(64) float phase1[kTagChunk], phase2[kTagChunk], dist1[kTagChunk], dist2[kTagChunk];
    alignas(64) float unwrapped1[kTagChunk], unwrapped2[kTagChunk];
    ReducedPhases<O, kTagChunk> reduced1, reduced2;
    alignas(64) std::int32_t reach1[kTagChunk], reach2[kTagChunk], exitValue[kTagChunk];
    for (int c0 = x0; c0 < x0 + n; c0 += kTagChunk) {
        const int m = x0 + n - c0 < kTagChunk ? x0 + n - c0 : kTagChunk;
        // Amplitude tests and saturation of both frequencies, and the first
        // halves of their arctangents.
        for (int j = 0; j < m; j += L) {
            const unsigned short* block = r.block0 + 2 * static_cast<std::size_t>(c0 + j);
            if (r.ahead != 0) PrefetchBelow<O>(block, plane, rawRow, r.ahead, j / L);
            // One frequency after the other, so that only one pair's taps
            // are live at a time (AVX2 has sixteen vector registers).
            M clear2, clear0, weak3, weak0;
            {
                const BlockWords<O> w2 = LoadBlockWords<O>(block + 2 * plane, rawRow);
                const BlockWords<O> w3 = LoadBlockWords<O>(block + 3 * plane, rawRow);
                const TapsOf<O> t3 = RolesOf<O, kFlip>(w3);
                clear2 = Unclipped<O>(w2);
                weak3 = O::Lt(PlaneSumSquares<O>(w3, t3), weakBelow);
                if (SmallSamples<O>(w2, w3))
                    reduced1.Store(j, TagPhaseReduced<O, SmallPhaseArgs<O>>(RolesOf<O, kFlip>(w2), t3));
                else
                    reduced1.Store(j, TagPhaseReduced<O>(RolesOf<O, kFlip>(w2), t3));
            }
            {
                const BlockWords<O> w0 = LoadBlockWords<O>(block, rawRow);
                const BlockWords<O> w1 = LoadBlockWords<O>(block + plane, rawRow);
                const TapsOf<O> t0 = RolesOf<O, kFlip>(w0);
                clear0 = Unclipped<O>(w0);
                weak0 = O::Lt(PlaneSumSquares<O>(w0, t0), weakBelow);
                if (SmallSamples<O>(w0, w1))
                    reduced2.Store(j, TagPhaseReduced<O, SmallPhaseArgs<O>>(t0, RolesOf<O, kFlip>(w1)));
                else
                    reduced2.Store(j, TagPhaseReduced<O>(t0, RolesOf<O, kFlip>(w1)));
            }
            const M reached1 = O::AndNot(weak3, clear2);
            O::StoreMask(reach1 + j, reached1);
            O::StoreMask(reach2 + j, O::AndNot(weak0, O::And(reached1, clear0)));
            // The reference's order of exits: frequency 1 saturated (1),
            // frequency 1 weak (0), frequency 2 saturated (1), frequency 2
            // weak (0). Pixels that reach the unwrapping leave with its depth.
            O::StoreI(exitValue + j,
                      O::SelectI(clear2, O::SelectI(weak3, zero, O::SelectI(clear0, zero, one)), one));
        }
        // The phases: the arctangents finished.
        for (int j = 0; j < m; j += L) {
            O::Store(phase1 + j, reduced1.Finish(j));
            O::Store(phase2 + j, reduced2.Finish(j));
        }
        // Wrapped distances, in place of the phases.
        for (int j = 0; j < m; j += L) {
            O::Store(phase1 + j, TagWrappedDistance<O>(fr1, O::Load(phase1 + j)));
            O::Store(phase2 + j, TagWrappedDistance<O>(fr2, O::Load(phase2 + j)));
        }
        // Corrected wrapped distances.
        for (int j = 0; j < m; j += L) {
            const long long p0 = r.mapBase + r.mapStep * (c0 + j);
            O::Store(dist1 + j, TagCorrectedDistance<O, kInRange>(fr1, table1, O::Load(phase1 + j), wigScale,
                                                                  LoadMap<O, kMode>(fppn1, p0, strideLanes)));
            O::Store(dist2 + j, TagCorrectedDistance<O, kInRange>(fr2, table2, O::Load(phase2 + j), wigScale,
                                                                  LoadMap<O, kMode>(fppn2, p0, strideLanes)));
        }
        // Unwrapping and early exits, in two passes.
        for (int j = 0; j < m; j += L) {
            F u1, u2;
            TagUnwrapDistances<O>(uw, O::Load(dist1 + j), O::Load(dist2 + j), u1, u2);
            O::Store(unwrapped1 + j, u1);
            O::Store(unwrapped2 + j, u2);
        }
        for (int j = 0; j < m; j += L) {
            const int x = c0 + j;
            const long long p0 = r.mapBase + r.mapStep * x;
            const I depth = TagUnwrapFinish<O>(uw, O::Load(dist1 + j), O::Load(dist2 + j), O::Load(unwrapped1 + j),
                                               O::Load(unwrapped2 + j), LoadMap<O, kMode>(rayCos, p0, strideLanes));
            O::StoreDepth(r.out + x, O::SelectI(O::LoadMask(reach2 + j), depth, O::LoadI(exitValue + j)));
        }
        KeepLastReached(reach1, dist1, m, last1);
        KeepLastReached(reach2, dist2, m, last2);
    }
    last.d1 = last1;
    last.d2 = last2;
}

using TagRowFn = void (*)(const TagFrame&, float, const TagRow&, int, int, LastDistances&);

template <class O, int kFlip, bool kInRange>
TagRowFn TagRowFor(long long step) {
    if (step == 1) return TagRowKernel<O, kFlip, kMapForward, kInRange>;
    if (step == -1) return TagRowKernel<O, kFlip, kMapReverse, kInRange>;
    return TagRowKernel<O, kFlip, kMapStrided, kInRange>;
}
template <class O, bool kInRange>
TagRowFn TagRowForFlip(int flip, long long step) {
    switch (flip) {
        case FLIP_NONE: return TagRowFor<O, FLIP_NONE, kInRange>(step);
        case FLIP_VERTICAL: return TagRowFor<O, FLIP_VERTICAL, kInRange>(step);
        case FLIP_HORIZONTAL: return TagRowFor<O, FLIP_HORIZONTAL, kInRange>(step);
        default: return TagRowFor<O, FLIP_BOTH, kInRange>(step);
    }
}

// Pixels x0 .. x0 + n' - 1 of a row, n' the largest multiple of O::kLanes not
// above n, every one with its map index inside the tables; returns n'.
// weakLimit is WeakSumSquaresLimit(f.threshold).
template <class O>
int TagRowOn(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last) {
    const int whole = n / O::kLanes * O::kLanes;
    if (whole <= 0) return 0;
    const TagRowFn fn = f.wigglingInRange ? TagRowForFlip<O, true>(f.flip, r.mapStep)
                                          : TagRowForFlip<O, false>(f.flip, r.mapStep);
    fn(f, weakLimit, r, x0, whole, last);
    return whole;
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

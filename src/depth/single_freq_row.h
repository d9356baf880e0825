// Single-frequency depth row kernel over a vector operations type O
// (depth_avx2.h, depth_avx512.h), O::kLanes pixels per step, with the stage
// templates the scalar reference runs: phase, amplitude test (on the sum of
// squares, WeakSumSquaresLimit), the distance with its double-precision
// base, wiggling with index folding (or its compact table,
// SingleFreqCompactWiggling), FPPN and the ray factor.
//
// Include after the operations header, only from the *_avx2.cpp and
// *_avx512.cpp files: everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "depth/depth_kernels.h"
#include "depth/row_passes.h"

namespace zebapi {
namespace detail {
namespace {

// How a row computes its wiggling, chosen once per frame: the general form
// (WigglingError with its NaN and 2^30 rules), the plain truncations of a
// frame in range (WigglingInRange), or the compact table of a frame whose
// distances all stay in 0 .. R (SingleFreqCompactWiggling).
enum SingleWiggling { kWigglingGeneral, kWigglingInRange, kWigglingCompact };

// Flattened, as TagRowKernel.
template <class O, int kWiggling>
__attribute__((flatten)) void SingleRowKernel(const SingleFreqConstants& constants, const CompactWiggling* compact,
                                              float weakLimit, const unsigned short* top,
                                              const unsigned short* bottom, const float* fppn, const float* rayCos,
                                              unsigned short* out, int whole, std::size_t ahead) {
    using F = typename O::F;
    using I = typename O::I;
    constexpr int L = O::kLanes;
    constexpr bool kInRange = kWiggling != kWigglingGeneral;
    // A local copy, which the stores below cannot alias (otherwise each step
    // reloads every constant).
    const SingleFreqConstants fr = constants;
    const F weakBelow = O::Set(weakLimit);
    // Passes over chunks of the row: the first halves of the arctangents and
    // the amplitude tests, the phases, the wrapped distances, the whole parts
    // of their wiggling, then the depths. Each pass is a short loop of
    // independent iterations (eight vectors) that the processor overlaps.
    constexpr int kChunk = 8 * L;
    const typename O::Table table = O::LoadTable(fr.wigTable);
    typename O::PairTable pairs{};
    I foldAbove = O::SetI(0), foldDrop = O::SetI(0);
    if constexpr (kWiggling == kWigglingCompact) {
        pairs = O::LoadPairTable(*compact);
        foldAbove = O::SetI(compact->foldAbove);
        foldDrop = O::SetI(compact->foldDrop);
    }
    const F wigScale = O::Set(fr.wigScale);
    ReducedPhases<O, kChunk> reduced;
    alignas(64) float phases[kChunk], wholeWiggling[kChunk];
    alignas(64) std::int32_t weak[kChunk];
    for (int c0 = 0; c0 < whole; c0 += kChunk) {
        const int m = whole - c0 < kChunk ? whole - c0 : kChunk;
        for (int j = 0; j < m; j += L) {
            const int x = c0 + j;
            // Software prefetch of the raw rows `ahead` samples below, one
            // 64-byte line of each raw row per 64 bytes read: a frame from
            // DRAM otherwise leaves the row waiting on its two raw streams
            // (the maps and the output are shorter streams the hardware
            // prefetcher keeps up with).
            if (ahead != 0 && (j / L) % kRawStepsPerLine<L> == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(top + 2 * x + ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(bottom + 2 * x + ahead), _MM_HINT_T0);
            }
            const I wordsTop = O::LoadWords(top + 2 * x);
            const I wordsBottom = O::LoadWords(bottom + 2 * x);
            I s00, s01, s10, s11;
            O::SplitPairs(wordsTop, s00, s01);
            O::SplitPairs(wordsBottom, s10, s11);
            const I i = O::SubI(s00, s11);
            const I q = O::SubI(s10, s01);
            // Raw samples below 2048: the arctangent's small-argument form
            // and the float squares (kSmallPhaseArgLimit).
            const F fi = O::IntToFloat(i), fq = O::IntToFloat(q);
            if (O::WordsBelow2048(wordsTop, wordsBottom)) {
                reduced.Store(j, Atan2Reduce<SmallPhaseArgs<O>>(fq, fi));
                O::StoreMask(weak + j, O::Lt(O::SumSquaresInFloat(i, q), weakBelow));
            } else {
                reduced.Store(j, Atan2Reduce<O>(fq, fi));
                O::StoreMask(weak + j, O::Lt(O::SumSquaresToFloat(i, q), weakBelow));
            }
        }
        for (int j = 0; j < m; j += L) O::Store(phases + j, reduced.Finish(j));
        // The wrapped distances, in place of the phases, and the whole parts
        // of their wiggling, in passes of their own: the steps from a phase
        // to its depth are one chain of dependent operations, which in one
        // loop left the processor waiting on it (on Zen 5 the two passes
        // take 18 % off the AVX2 row and 14 % off the 512-bit one).
        for (int j = 0; j < m; j += L) O::Store(phases + j, SingleFreqDistance<O>(fr, O::Load(phases + j)));
        for (int j = 0; j < m; j += L) {
            const F d = O::Load(phases + j);
            F w;
            if constexpr (kWiggling == kWigglingCompact)
                w = CompactWigglingError<O>(pairs, d, wigScale, foldAbove, foldDrop);
            else
                w = WigglingError<O, kInRange>(table, d, wigScale, fr.wigCount);
            O::Store(wholeWiggling + j, WholeWiggling<O, kInRange>(w));
        }
        for (int j = 0; j < m; j += L) {
            const int x = c0 + j;
            const F product = SingleFreqDepthAt<O>(fr, O::Load(phases + j), O::Load(wholeWiggling + j),
                                                   O::LoadU(fppn + x), O::LoadU(rayCos + x));
            O::StoreDepth(out + x, O::ZeroWhereI(O::LoadMask(weak + j), O::TruncToDepthBits(product)));
        }
    }
}

// n' pixels from the start of a row, n' the largest multiple of O::kLanes not
// above n, all inside the tables; fppn and rayCos point at the row's first
// map entries. Returns n'. weakLimit is WeakSumSquaresLimit(fr.threshold);
// compact the frame's compact wiggling table, or null; ahead (samples) the
// distance to the raw rows to fetch, 0 for none.
template <class O>
int SingleRowOn(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                const unsigned short* top, const unsigned short* bottom, const float* fppn, const float* rayCos,
                unsigned short* out, int n, std::size_t ahead) {
    const int whole = n / O::kLanes * O::kLanes;
    if (compact != nullptr)
        SingleRowKernel<O, kWigglingCompact>(fr, compact, weakLimit, top, bottom, fppn, rayCos, out, whole, ahead);
    else if (fr.wigglingInRange)
        SingleRowKernel<O, kWigglingInRange>(fr, compact, weakLimit, top, bottom, fppn, rayCos, out, whole, ahead);
    else
        SingleRowKernel<O, kWigglingGeneral>(fr, compact, weakLimit, top, bottom, fppn, rayCos, out, whole, ahead);
    return whole;
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

// What the vector depth rows keep between the passes over a chunk of a row.
//
// Include after the operations header, only from the *_avx2.cpp and
// *_avx512.cpp files (through the row kernel headers).
#pragma once

#include "simd/atan2_kernel.h"

namespace zebapi {
namespace detail {
namespace {

// The first halves of a chunk's arctangents (Atan2Reduce), N lanes, kept for
// the pass that finishes them (Atan2Finish): the polynomial and its sums in
// a pass of their own, after the reductions with their divisions, let the
// processor overlap more steps than the whole arctangent in one pass (on
// Zen 5, 5 % of the AVX2 tag-mode row and 6 % of the single-frequency one).
template <class O, int N>
struct ReducedPhases {
    alignas(64) float t[N], terr[N], hi[N], lo[N], y[N];

    template <class R>
    void Store(int j, const R& a) {
        O::Store(t + j, a.t);
        O::Store(terr + j, a.terr);
        O::Store(hi + j, a.hi);
        O::Store(lo + j, a.lo);
        O::Store(y + j, a.y);
    }
    typename O::F Finish(int j) const {
        return Atan2Finish<O>(Atan2Reduced<O>{O::Load(t + j), O::Load(terr + j), O::Load(hi + j), O::Load(lo + j),
                                              O::Load(y + j)});
    }
};

}  // namespace
}  // namespace detail
}  // namespace zebapi

// The depth rows' arctangent over whole vectors with an operations type of
// the rows. Included only by the *_avx2.cpp and *_avx512.cpp batch files:
// everything is in an unnamed namespace, so no vector copy can serve
// baseline code. No local arrays either, which a sanitizer build would give
// an unwinding cleanup (and with it a weak personality reference).
#pragma once

#include <cstddef>

#include "simd/atan2_kernel.h"

namespace zebtest {
namespace {

// n a multiple of O::kLanes, the arrays aligned to 64 bytes.
template <class O>
void PhaseAtan2Lanes(const float* y, const float* x, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; i += O::kLanes)
        O::Store(out + i, zebapi::detail::Atan2Core<O>(O::Load(y + i), O::Load(x + i)));
}

}  // namespace
}  // namespace zebtest

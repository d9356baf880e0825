// The depth rows' arctangent over whole arrays with an operations type of
// the rows, L lanes per step through aligned scratch. Included only by the
// *_avx2.cpp and *_avx512.cpp batch files: everything is in an unnamed
// namespace, so no vector copy can serve baseline code.
#pragma once

#include <cstddef>

#include "simd/atan2_kernel.h"

namespace zebtest {
namespace {

template <class O>
void PhaseAtan2Lanes(const float* y, const float* x, float* out, std::size_t n) {
    constexpr std::size_t kLanes = O::kLanes;
    alignas(64) float ty[kLanes], tx[kLanes], tr[kLanes];
    for (std::size_t i = 0; i < n; i += kLanes) {
        const std::size_t m = n - i < kLanes ? n - i : kLanes;
        for (std::size_t k = 0; k < kLanes; ++k) {
            ty[k] = k < m ? y[i + k] : 0.0f;
            tx[k] = k < m ? x[i + k] : 1.0f;
        }
        O::Store(tr, zebapi::detail::Atan2Core<O>(O::Load(ty), O::Load(tx)));
        for (std::size_t k = 0; k < m; ++k) out[i + k] = tr[k];
    }
}

}  // namespace
}  // namespace zebtest

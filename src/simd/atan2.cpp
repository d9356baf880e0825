// Batch single-precision arctangent: baseline loop and the kernel's one
// dispatch point.
#include "simd/atan2_kernel.h"

namespace zebapi {
namespace detail {

void Atan2Batch(const float* y, const float* x, float* out, std::size_t n, KernelPath path) {
    if (Resolve(path) == KernelPath::kAvx2) {
        Atan2BatchAvx2(y, x, out, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = Atan2(y[i], x[i]);
}

}  // namespace detail
}  // namespace zebapi

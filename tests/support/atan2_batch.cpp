// Batch arctangent: the scalar loop and the one dispatch point.
#include "support/atan2_batch.h"

#include "simd/atan2_kernel.h"

namespace zebtest {

void Atan2BatchReference(const float* y, const float* x, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = zebapi::detail::Atan2(y[i], x[i]);
}

void Atan2Batch(const float* y, const float* x, float* out, std::size_t n, KernelPath path) {
    if (zebapi::detail::Resolve(path) == KernelPath::kAvx2) {
        Atan2BatchAvx2(y, x, out, n);
        return;
    }
    Atan2BatchReference(y, x, out, n);
}

void PhaseAtan2Batch(const float* y, const float* x, float* out, std::size_t n, KernelPath path) {
    switch (zebapi::detail::ResolveAvx512(path)) {
        case KernelPath::kAvx512: PhaseAtan2BatchAvx512(y, x, out, n); return;
        case KernelPath::kAvx2: PhaseAtan2BatchAvx2(y, x, out, n); return;
        default: Atan2BatchReference(y, x, out, n); return;
    }
}

}  // namespace zebtest

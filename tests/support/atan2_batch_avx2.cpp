// Batch single-precision arctangent, eight lanes per step (AVX2).
//
// Nothing here calls an inline function shared with baseline code (such as
// the scalar Atan2): the linker keeps one copy of an inline function, and a
// copy compiled for AVX2 must never serve a baseline caller. The tail runs
// through the vector kernel on a padded copy instead.
#include "simd/atan2_avx2.h"
#include "support/atan2_batch.h"

namespace zebtest {

using zebapi::detail::Atan2Avx2;

void Atan2BatchAvx2(const float* y, const float* x, float* out, std::size_t n) {
    constexpr std::size_t kLanes = 8;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const __m256 r = Atan2Avx2(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i));
        _mm256_storeu_ps(out + i, r);
    }
    if (i == n) return;
    alignas(32) float ty[kLanes], tx[kLanes], tr[kLanes];
    const std::size_t rest = n - i;
    for (std::size_t k = 0; k < kLanes; ++k) {
        ty[k] = k < rest ? y[i + k] : 0.0f;
        tx[k] = k < rest ? x[i + k] : 1.0f;
    }
    _mm256_store_ps(tr, Atan2Avx2(_mm256_load_ps(ty), _mm256_load_ps(tx)));
    for (std::size_t k = 0; k < rest; ++k) out[i + k] = tr[k];
}

}  // namespace zebtest

// The depth rows' arctangent, sixteen lanes per step (the AVX-512 rows'
// operations).
#include "depth/depth_avx512.h"
#include "support/atan2_batch.h"
#include "support/phase_atan2_lanes.h"

namespace zebtest {

void PhaseAtan2BatchAvx512(const float* y, const float* x, float* out, std::size_t n) {
    PhaseAtan2Lanes<zebapi::detail::Avx512DepthOps>(y, x, out, n);
}

void SmallPhaseAtan2BatchAvx512(const float* y, const float* x, float* out, std::size_t n) {
    PhaseAtan2Lanes<zebapi::detail::SmallPhaseArgs<zebapi::detail::Avx512DepthOps>>(y, x, out, n);
}

}  // namespace zebtest

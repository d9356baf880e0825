// The depth rows' arctangent, eight lanes per step (the AVX2 rows'
// operations; both lookup forms share its quotient).
#include "depth/depth_avx2.h"
#include "support/atan2_batch.h"
#include "support/phase_atan2_lanes.h"

namespace zebtest {

void PhaseAtan2BatchAvx2(const float* y, const float* x, float* out, std::size_t n) {
    PhaseAtan2Lanes<zebapi::detail::Avx2DepthOps>(y, x, out, n);
}

void SmallPhaseAtan2BatchAvx2(const float* y, const float* x, float* out, std::size_t n) {
    PhaseAtan2Lanes<zebapi::detail::SmallPhaseArgs<zebapi::detail::Avx2DepthOps>>(y, x, out, n);
}

}  // namespace zebtest

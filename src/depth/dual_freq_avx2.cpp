// The tag-mode row kernel of dual_freq_row.h on eight AVX2 lanes.
#include "depth/depth_avx2.h"
#include "depth/dual_freq_row.h"

namespace zebapi {
namespace detail {

int TagRowAvx2(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last) {
    return TagRowOn<Avx2DepthOps>(f, weakLimit, r, x0, n, last);
}

}  // namespace detail
}  // namespace zebapi

// The tag-mode row kernel of dual_freq_row.h on sixteen AVX-512 lanes (the
// kAvx512 path).
#include "depth/depth_avx512.h"
#include "depth/dual_freq_row.h"

namespace zebapi {
namespace detail {

int TagRowAvx512(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last) {
    return TagRowOn<Avx512DepthOps>(f, weakLimit, r, x0, n, last);
}

}  // namespace detail
}  // namespace zebapi

// The tag-mode row kernel of dual_freq_row.h on eight AVX2 lanes, with its
// lookups by gathers and by single loads.
#include "depth/depth_avx2.h"
#include "depth/dual_freq_row.h"

namespace zebapi {
namespace detail {

int TagRowAvx2(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last) {
    return TagRowOn<Avx2DepthOps>(f, weakLimit, r, x0, n, last);
}

int TagRowAvx2Loads(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last) {
    return TagRowOn<Avx2LoadsDepthOps>(f, weakLimit, r, x0, n, last);
}

}  // namespace detail
}  // namespace zebapi

// The single-frequency row kernel of single_freq_row.h on sixteen AVX-512
// lanes (the kAvx512 path).
#include <cstddef>

#include "depth/depth_avx512.h"
#include "depth/single_freq.h"
#include "depth/single_freq_row.h"

namespace zebapi {
namespace detail {

int SingleRowAvx512(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                    const unsigned short* top, const unsigned short* bottom, const float* fppn, const float* rayCos,
                    unsigned short* out, int n, std::size_t ahead) {
    return SingleRowOn<Avx512DepthOps>(fr, compact, weakLimit, top, bottom, fppn, rayCos, out, n, ahead);
}

}  // namespace detail
}  // namespace zebapi

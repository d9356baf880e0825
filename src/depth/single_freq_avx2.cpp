// The single-frequency row kernel of single_freq_row.h on eight AVX2 lanes,
// with its lookups by gathers and by single loads.
#include <cstddef>

#include "depth/depth_avx2.h"
#include "depth/single_freq.h"
#include "depth/single_freq_row.h"

namespace zebapi {
namespace detail {

int SingleRowAvx2(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                  const unsigned short* top, const unsigned short* bottom, const float* fppn, const float* rayCos,
                  unsigned short* out, int n, std::size_t ahead) {
    return SingleRowOn<Avx2DepthOps>(fr, compact, weakLimit, top, bottom, fppn, rayCos, out, n, ahead);
}

int SingleRowAvx2Loads(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                       const unsigned short* top, const unsigned short* bottom, const float* fppn,
                       const float* rayCos, unsigned short* out, int n, std::size_t ahead) {
    return SingleRowOn<Avx2LoadsDepthOps>(fr, compact, weakLimit, top, bottom, fppn, rayCos, out, n, ahead);
}

}  // namespace detail
}  // namespace zebapi

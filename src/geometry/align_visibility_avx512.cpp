// The AVX-512 body of the visibility test of colour onto depth: sixteen
// samples at a time with mask registers (align_visibility_lanes.h).
#include "geometry/align_lanes_avx512.h"
#include "geometry/align_visibility_lanes.h"

namespace zebapi {
namespace detail {

std::size_t VisibilityAvx512(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                             std::uint8_t* visible, std::uint32_t* source) {
    return VisibilityLanes<Avx512AlignLanes>(in, begin, end, visible, source);
}

}  // namespace detail
}  // namespace zebapi

// The AVX2 body of the visibility test of colour onto depth: eight samples
// at a time (align_visibility_lanes.h).
#include "geometry/align_lanes_avx2.h"
#include "geometry/align_visibility_lanes.h"

namespace zebapi {
namespace detail {

std::size_t VisibilityAvx2(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                           std::uint8_t* visible, std::uint32_t* source) {
    return VisibilityLanes<Avx2AlignLanes>(in, begin, end, visible, source);
}

}  // namespace detail
}  // namespace zebapi

// Orientation of depth images, as the file library defines it.
#include "orientation.h"

#if defined(ZEB_PY_WITH_IO)
#include "zebreconstruction/io/orientation.h"
#else
#include <algorithm>
#include <cstddef>
#endif

namespace zebpy {

void ToCalibrationOrientation(unsigned short* depth, int width, int height,
                              zebapi::FlipMode flip) {
#if defined(ZEB_PY_WITH_IO)
    zebio::ToCalibrationOrientationInPlace(depth, width, height, flip);
#else
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    if (flip == zebapi::FLIP_VERTICAL || flip == zebapi::FLIP_BOTH) {
        for (std::size_t r = 0; r < h / 2; ++r) {
            std::swap_ranges(depth + r * w, depth + (r + 1) * w, depth + (h - 1 - r) * w);
        }
    }
    if (flip == zebapi::FLIP_HORIZONTAL || flip == zebapi::FLIP_BOTH) {
        for (std::size_t r = 0; r < h; ++r) std::reverse(depth + r * w, depth + (r + 1) * w);
    }
#endif
}

}  // namespace zebpy

// Orientation of depth images, as the file library defines it.
#include "orientation.h"

#include "zebreconstruction/io/orientation.h"

namespace zebpy {

void ToCalibrationOrientation(unsigned short* depth, int width, int height,
                              zebapi::FlipMode flip) {
    zebio::ToCalibrationOrientationInPlace(depth, width, height, flip);
}

}  // namespace zebpy

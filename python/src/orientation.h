// Turning a depth image from the raw frame's orientation into the
// calibration's, before its points are computed or it is registered.
#pragma once

#include "zebreconstruction/reconstruction.h"

namespace zebpy {

// In place, on a width x height image; FLIP_NONE leaves it unchanged.
void ToCalibrationOrientation(unsigned short* depth, int width, int height, zebapi::FlipMode flip);

}  // namespace zebpy

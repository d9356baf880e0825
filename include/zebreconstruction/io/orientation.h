// Orientation of depth images. A depth image keeps the orientation of the
// raw frame it was computed from, while the library's ray maps and the
// registration onto the colour camera work in the orientation the camera
// was calibrated in. A frame recorded mirrored (the flip mode) must be
// turned into the calibration's orientation before its points are computed
// (GetCloudPoint) or it is registered (MapDepthToRGB); otherwise the floor
// of a vertically flipped recording becomes the ceiling.
#pragma once

#include <opencv2/core.hpp>

#include "zebreconstruction/io/export.h"
#include "zebreconstruction/reconstruction.h"

namespace zebio {

// The image mirrored as the flip mode says (top to bottom, left to right or
// both), which is the image in the calibration's orientation; FLIP_NONE and
// modes outside 0..3 give the image unchanged (a copy).
ZEBIO_API cv::Mat ToCalibrationOrientation(const cv::Mat& image, zebapi::FlipMode flip);

// The same in place, on a W x H buffer of 16-bit depth.
ZEBIO_API void ToCalibrationOrientationInPlace(unsigned short* depth, int width, int height,
                                               zebapi::FlipMode flip);

}  // namespace zebio

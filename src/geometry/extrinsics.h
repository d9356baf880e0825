// The rigid transform from depth-camera to colour-camera coordinates
// (P_colour = R * P_depth + T, millimetres), resolved from a calibration record.
#pragma once

#include "zebreconstruction/reconstruction.h"

namespace zebapi {
namespace detail {

// Extrinsics used when the record carries no colour lens (colour fx 0 or NaN).
extern const float kBuiltInRotation[9];
extern const float kBuiltInTranslation[3];

// R (row-major 3 x 3) and T (mm) of `calib`: the stored rotation and
// translation, or the built-in pair when the colour lens is absent. R is
// always passed through its rotation vector (cv::Rodrigues there and back),
// with extrinsicAdjust[0..2] added to that vector when extrinsicAdjustCount
// is greater than 2; the round trip makes R orthonormal. T is never adjusted.
void ResolveExtrinsics(const CameraCalibrationParam& calib, float rotation[9],
                       float translation[3]);

}  // namespace detail
}  // namespace zebapi

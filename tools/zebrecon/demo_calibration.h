// The calibration of the built-in demo camera: every correction switched on
// with plausible values, so that the demo exercises the whole pipeline.
#pragma once

#include "calib_yaml.h"

namespace zebrecon {

// Records for 320-wide (binned) and 640-wide frames of the dual-frequency
// stream; the binned record holds the same corrections with the depth lens
// scaled to the binned pixel grid.
CalibrationSet DemoCalibration();

}  // namespace zebrecon

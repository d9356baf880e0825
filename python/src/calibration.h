// zr.Intrinsics, zr.CalibrationRecord and zr.Calibration: the calibration
// records Init takes, with their fields as attributes (tables as NumPy views
// onto the record).
#pragma once

#include <pybind11/pybind11.h>

#include "library.h"

namespace zebpy {

void RegisterCalibration(pybind11::module_& m);

// The calibration file at `path` (str or os.PathLike), read by the file
// library; its refusal is raised as zebreconstruction.IoError.
Calibration ReadCalibration(const pybind11::object& path);

// Field by field, floats compared bit for bit.
bool SameRecord(const zebapi::CameraCalibrationParam& a, const zebapi::CameraCalibrationParam& b);

}  // namespace zebpy

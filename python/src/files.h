// The package's file functions, bound from the file library.
#pragma once

#include <pybind11/pybind11.h>

#include "library.h"

#include "zebreconstruction/io/calibration_file.h"

namespace zebpy {

void RegisterFiles(pybind11::module_& m);

Calibration FromSet(const zebio::CalibrationSet& set);
zebio::CalibrationSet ToSet(const Calibration& calibration);

}  // namespace zebpy

// The package's file functions, bound from the file library.
#pragma once

#include <pybind11/pybind11.h>

#include "library.h"

#if defined(ZEB_PY_WITH_IO)
#include "zebreconstruction/io/calibration_file.h"
#endif

namespace zebpy {

void RegisterFiles(pybind11::module_& m);

#if defined(ZEB_PY_WITH_IO)
Calibration FromSet(const zebio::CalibrationSet& set);
zebio::CalibrationSet ToSet(const Calibration& calibration);
#endif

}  // namespace zebpy

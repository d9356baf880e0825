// zr.Camera: one camera model, stream and calibration, with its settings,
// and the frame operations on NumPy arrays.
#pragma once

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zebpy {

void RegisterCamera(pybind11::module_& m);

// The false-colour image (height, width, 3) RGB of a depth image over the
// distance range lo..hi mm.
pybind11::array_t<std::uint8_t> FalseColor(const pybind11::object& depth, int lo, int hi);

}  // namespace zebpy

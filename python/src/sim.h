// zr.sim's native part (module _core._sim).
#pragma once

#include <pybind11/pybind11.h>

namespace zebpy {

void RegisterSim(pybind11::module_& m);

}  // namespace zebpy

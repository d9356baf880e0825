// zr.filters: the image filters, clean-up filters and Kalman filters.
#pragma once

#include <pybind11/pybind11.h>

namespace zebpy {

void RegisterFilters(pybind11::module_& m);

}  // namespace zebpy

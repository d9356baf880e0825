// The extension module zebreconstruction._core.
#include <pybind11/pybind11.h>

#include "calibration.h"
#include "camera.h"
#include "files.h"
#include "filters.h"
#include "library.h"
#include "sim.h"

PYBIND11_MODULE(_core, m) {
    m.doc() = "libzebreconstruction for NumPy arrays (see the zebreconstruction package)";
    // The instance exists and its factory settings are known before any
    // thread can ask for it.
    zebpy::FactorySettings();
    zebpy::RegisterCalibration(m);
    zebpy::RegisterCamera(m);
    zebpy::RegisterFilters(m);
    zebpy::RegisterSim(m);
    zebpy::RegisterFiles(m);
}

// Calibration files, as the file library reads and writes them, under the
// tool's names.
#pragma once

#include "zebreconstruction/io/calibration_file.h"

namespace zebrecon {

using zebio::CalibrationFromYaml;
using zebio::CalibrationSet;
using zebio::CalibrationToYaml;
using zebio::ReadCalibrationFile;
using zebio::WriteCalibrationFile;

}  // namespace zebrecon

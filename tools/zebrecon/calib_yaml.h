// Calibration files: both calibration records of the camera pair (binned
// 320-wide and full 640-wide frames) as readable YAML through cv::FileStorage,
// every field of CameraCalibrationParam included.
#pragma once

#include <optional>
#include <string>

#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

struct CalibrationSet {
    zebapi::CameraCalibrationParam binned;  // for 320-wide (binned) frames
    zebapi::CameraCalibrationParam full;    // for 640-wide frames
    // The camera model and stream the records were made for, when known.
    std::optional<zebapi::DeviceType> device;
    std::optional<zebapi::StreamType> stream;
};

// The YAML text of a calibration file. Floats are written as the shortest
// decimal that reads back to the same float, so a file survives any number of
// write/read round trips bit for bit. Tables of 256 entries are written up to
// their last non-zero entry; the entries left out are zero.
std::string CalibrationToYaml(const CalibrationSet& set);

// Parses a calibration file's text. Every field must be present with the
// right type and length; unknown fields are refused. Throws ToolError naming
// `origin`, the field and what is wrong with it.
CalibrationSet CalibrationFromYaml(const std::string& text, const std::string& origin);

// File forms of the two above; the write is atomic.
void WriteCalibrationFile(const std::string& path, const CalibrationSet& set);
CalibrationSet ReadCalibrationFile(const std::string& path);

}  // namespace zebrecon

// Calibration files: both calibration records of the camera pair (binned
// 320-wide and full 640-wide frames) as readable YAML, every field of
// CameraCalibrationParam under its own name, and the checks that tell
// whether a calibration can give usable depth at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zebreconstruction/io/export.h"
#include "zebreconstruction/reconstruction.h"

namespace zebio {

struct ZEBIO_API CalibrationSet {
    zebapi::CameraCalibrationParam binned;  // for 320-wide (binned) frames
    zebapi::CameraCalibrationParam full;    // for 640-wide frames
    // The camera model and stream the records were made for, when known.
    std::optional<zebapi::DeviceType> device;
    std::optional<zebapi::StreamType> stream;
};

// The YAML text of a calibration file. Floats are written as the shortest
// decimal that reads back to the same float, so a file survives any number
// of write/read round trips bit for bit. Tables of 256 entries are written
// up to their last non-zero entry; the entries left out are zero.
ZEBIO_API std::string CalibrationToYaml(const CalibrationSet& set);

// Parses a calibration file's text. Every field must be present once, with
// the right type and length; unknown and repeated fields are refused, and so
// is nesting deeper than the format's. A UTF-8 byte-order mark is skipped.
// Throws IoError naming `origin`, the field and what is wrong with it.
ZEBIO_API CalibrationSet CalibrationFromYaml(const std::string& text, const std::string& origin);

// File forms of the two above; the write is atomic, the read bounded.
ZEBIO_API void WriteCalibrationFile(const std::string& path, const CalibrationSet& set);
ZEBIO_API CalibrationSet ReadCalibrationFile(const std::string& path);

// --- is the calibration physically usable? --------------------------------------

struct ZEBIO_API CalibrationFinding {
    enum class Severity { kWarning, kError };
    Severity severity = Severity::kError;
    std::string field;    // "full.depthIntrinsics.fx"
    std::string message;  // what is wrong and what it does to the frames
};

// Errors: what ruins every frame (depth focal lengths not finite and
// positive, a principal point outside the image, a non-finite offset or
// table entry, counts outside their tables). Warnings: what is legal but
// most likely a mistake (an offset1 below 100 in magnitude, which the
// library reads as metres, in a record whose other lengths are millimetres;
// a colour lens that is half given). Returned in field order.
ZEBIO_API std::vector<CalibrationFinding> CheckCalibration(const CalibrationSet& set);

// "full.offset1: warning: ..." one line per finding.
ZEBIO_API std::string FormatFinding(const CalibrationFinding& finding);

}  // namespace zebio

// Whether a calibration can give usable frames: the checks go beyond what
// the file format refuses, to what the depth and registration computations
// need of each field, and say what a bad value does to the frames.
#include <cmath>
#include <cstdio>

#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/stream.h"

namespace zebio {
namespace {

using Severity = CalibrationFinding::Severity;

// offset1 below this magnitude is read by the library as metres (x 1000).
constexpr float kMetreRuleLimit = 100.0f;
// The longest unambiguous range of any modulation frequency (40 MHz), mm.
constexpr double kLongestRangeMm = 3750.0;
// Offsets of a ToF camera are a fraction of its range; one of a metre or
// more is unusual enough to be told about.
constexpr double kUnusualOffsetMm = 1000.0;
// The colour camera's image.
constexpr int kColorImageWidth = 1920;
constexpr int kColorImageHeight = 1080;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

class Checker {
public:
    explicit Checker(std::vector<CalibrationFinding>& out) : m_out(out) {}

    void Record(const std::string& name, const zebapi::CameraCalibrationParam& r, int imageWidth,
                int imageHeight) {
        DepthLens(name + ".depthIntrinsics", r.depthIntrinsics, imageWidth, imageHeight);
        ColorLens(name + ".colorIntrinsics", r.colorIntrinsics);
        Offset1(name + ".offset1", r.offset1);
        Finite(name + ".offset2", r.offset2, "the distance of frequency 2 is lost: no pixel gets a depth");
        Count(name + ".wigglingCount1", r.wigglingCount1, zebapi::kWigglingTableSize);
        Count(name + ".wigglingCount2", r.wigglingCount2, zebapi::kWigglingTableSize);
        Count(name + ".extrinsicAdjustCount", r.extrinsicAdjustCount, zebapi::kExtrinsicAdjustSize);
        Table(name + ".wigglingTable1", r.wigglingTable1, r.wigglingCount1, zebapi::kWigglingTableSize);
        Table(name + ".wigglingTable2", r.wigglingTable2, r.wigglingCount2, zebapi::kWigglingTableSize);
        Table(name + ".fppn1", r.fppn1, 6, 6);
        Table(name + ".fppn2", r.fppn2, 6, 6);
        Table(name + ".rotation", r.rotation, 9, 9);
        Table(name + ".translation", r.translation, 3, 3);
        Table(name + ".extrinsicAdjust", r.extrinsicAdjust, r.extrinsicAdjustCount > 3 ? 3 : r.extrinsicAdjustCount,
              zebapi::kExtrinsicAdjustSize);
    }

private:
    void Add(Severity severity, const std::string& field, const std::string& message) {
        m_out.push_back({severity, field, message});
    }

    void DepthLens(const std::string& name, const zebapi::Intrinsics& lens, int width, int height) {
        for (const auto& [f, value] : {std::pair<const char*, float>{"fx", lens.fx}, {"fy", lens.fy}})
            if (!(std::isfinite(value) && value > 0.0f))
                Add(Severity::kError, name + "." + f,
                    Number(value) + " is not a focal length (it must be finite and above 0 pixels): no pixel gets "
                                    "a ray, so no frame gets a depth or a point");
        Inside(name + ".cx", lens.cx, width);
        Inside(name + ".cy", lens.cy, height);
        Finite(name + ".k1", lens.k1, "every ray is lost");
        Finite(name + ".k2", lens.k2, "every ray is lost");
        Finite(name + ".p1", lens.p1, "every ray is lost");
        Finite(name + ".p2", lens.p2, "every ray is lost");
        Finite(name + ".k3", lens.k3, "every ray is lost");
    }

    void Inside(const std::string& field, float value, int size) {
        if (std::isfinite(value) && value >= 0.0f && value < static_cast<float>(size)) return;
        Add(Severity::kError, field,
            Number(value) + " puts the principal point outside the " + std::to_string(size) +
                "-pixel image (0.." + std::to_string(size - 1) + "): the rays do not belong to this camera");
    }

    // fx 0 (or not a number) means "no colour lens": the built-in one is
    // used. A lens given in part is a mistake.
    void ColorLens(const std::string& name, const zebapi::Intrinsics& lens) {
        if (!(lens.fx != 0.0f) || std::isnan(lens.fx)) return;
        if (!(std::isfinite(lens.fx) && lens.fx > 0.0f))
            Add(Severity::kError, name + ".fx", Number(lens.fx) + " is not a focal length (finite, above 0; 0 "
                                                                 "selects the built-in colour lens)");
        if (!(std::isfinite(lens.fy) && lens.fy > 0.0f))
            Add(Severity::kError, name + ".fy", Number(lens.fy) + " is not a focal length (finite, above 0)");
        Inside(name + ".cx", lens.cx, kColorImageWidth);
        Inside(name + ".cy", lens.cy, kColorImageHeight);
    }

    void Offset1(const std::string& field, float value) {
        if (!std::isfinite(value)) {
            Finite(field, value, "the distance of frequency 1 is lost: no pixel gets a depth");
            return;
        }
        const double magnitude = std::fabs(value);
        if (magnitude == 0.0 || magnitude >= kMetreRuleLimit) return;
        const double mm = static_cast<double>(value) * 1000.0;
        if (std::fabs(mm) < kUnusualOffsetMm) return;  // metres, as the file means
        const std::string reading = Number(value) + " is below 100 in magnitude, so it is read as metres (" +
                                    Number(mm) + " mm)";
        if (std::fabs(mm) > kLongestRangeMm)
            Add(Severity::kError, field,
                reading + ", beyond the range of any modulation frequency: every depth is wrong; for " +
                    Number(value) + " mm write " + Number(value / 1000.0));
        else
            Add(Severity::kWarning, field,
                reading + ", an unusually large offset; for " + Number(value) + " mm write " +
                    Number(value / 1000.0));
    }

    void Count(const std::string& field, int value, int capacity) {
        if (value >= 0 && value <= capacity) return;
        Add(Severity::kError, field,
            std::to_string(value) + " is outside 0.." + std::to_string(capacity) + " (the table holds " +
                std::to_string(capacity) + " entries)");
    }

    void Table(const std::string& field, const float* values, int used, int capacity) {
        if (used < 0) used = 0;
        if (used > capacity) used = capacity;
        for (int i = 0; i < used; ++i)
            if (!std::isfinite(values[i])) {
                Add(Severity::kError, field + "[" + std::to_string(i) + "]",
                    Number(values[i]) + " is not a finite number: the frames computed with it are lost");
                return;
            }
    }

    void Finite(const std::string& field, float value, const char* consequence) {
        if (!std::isfinite(value)) Add(Severity::kError, field, Number(value) + " is not a finite number: " + consequence);
    }

    std::vector<CalibrationFinding>& m_out;
};

}  // namespace

std::vector<CalibrationFinding> CheckCalibration(const CalibrationSet& set) {
    std::vector<CalibrationFinding> findings;
    Checker checker(findings);
    // The lens is given in pixels of the image its record serves: the
    // record's own size when it states one, else 320 x 240 for binned frames
    // and the single-frequency stream, 640 x 480 for full dual-frequency frames.
    const bool single = set.stream && *set.stream == zebapi::STREAM_QVGA_SINGLE_FREQ;
    const auto sizeOf = [&](const zebapi::CameraCalibrationParam& r, bool binned, int& w, int& h) {
        w = r.depthIntrinsics.width;
        h = r.depthIntrinsics.height;
        if (w > 0 && h > 0) return;
        w = binned || single ? 320 : 640;
        h = binned || single ? 240 : 480;
    };
    int w = 0, h = 0;
    sizeOf(set.binned, true, w, h);
    checker.Record("binned", set.binned, w, h);
    sizeOf(set.full, false, w, h);
    checker.Record("full", set.full, w, h);
    return findings;
}

std::string FormatFinding(const CalibrationFinding& finding) {
    return finding.field + ": " + (finding.severity == CalibrationFinding::Severity::kError ? "error" : "warning") +
           ": " + finding.message;
}

}  // namespace zebio

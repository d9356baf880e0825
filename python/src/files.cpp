// The package's files, all through the file library: calibration files,
// recordings (raw frames, colour frames, timestamps, sidecars), raw frame
// files and point-cloud files. The GIL is released while files are read or
// written; the file library's refusals are raised as IoError.
#include "files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "calibration.h"
#include "library.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/point_cloud_files.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/stream.h"

namespace zebpy {

namespace {

// Accepts whatever os.fspath accepts and lets its TypeError through for anything else. It calls
// into Python, so it has to run before the GIL is released.
std::string PathText(const py::object& path) {
    return py::str(py::module_::import("os").attr("fspath")(path));
}

// A recording opened by the file library; frames are read on request.
class RecordingHandle {
public:
    RecordingHandle(const py::object& path, const std::optional<std::string>& stream,
                    const std::optional<std::string>& device, const std::optional<std::string>& flip) {
        zebio::RecordingOptions options;
        // An override is set only for an argument that was given; the others keep the state they
        // have in a default RecordingOptions.
        if (stream) options.overrides.stream = ParseStream(*stream);
        if (device) options.overrides.device = ParseDevice(*device);
        if (flip) options.overrides.flip = ParseFlip(*flip);
        const std::string input = PathText(path);
        // All Python objects have been turned into C++ values by now, so the file work can run
        // without the GIL. It is taken back when the constructor ends, also when Open throws, so
        // the exception can be translated.
        py::gil_scoped_release release;
        m_recording = zebio::Recording::Open(input, options);
    }

    std::size_t size() const { return m_recording.size(); }
    std::string directory() const { return m_recording.directory(); }
    py::object calibrationPath() const {
        // An empty path in the recording means there is none and becomes None in Python.
        if (m_recording.calibrationPath().empty()) return py::none();
        return py::str(m_recording.calibrationPath());
    }

    // What the frame is, without reading it.
    py::dict info(std::size_t index) const {
        const zebio::RecordedFrame& f = m_recording.frame(index);
        py::dict d;
        d["path"] = f.path;
        d["stem"] = f.stem;
        d["stream"] = StreamName(f.stream);
        d["device"] = DeviceName(f.device);
        d["flip"] = FlipName(f.flip);
        d["width"] = f.layout.width;
        d["height"] = f.layout.height;
        d["planes"] = f.layout.planes;
        // Both branches are wrapped in py::object because the conditional operator needs one
        // common type for None and a string.
        d["color_path"] = f.colorPath.empty() ? py::object(py::none()) : py::object(py::str(f.colorPath));
        // The test is for the presence of a timestamp, not its value, so a timestamp of 0 is
        // reported as 0 and not as None.
        d["timestamp"] = f.timestampUs ? py::object(py::int_(*f.timestampUs)) : py::object(py::none());
        return d;
    }

    py::array_t<std::uint16_t> readRaw(std::size_t index) const {
        const zebio::RecordedFrame& f = m_recording.frame(index);
        // The vector is filled without the GIL and becomes a NumPy array only after the inner
        // block has taken the GIL back. The shape follows the raw layout: a 320 x 240 frame with 4
        // planes gives (4, 480, 640).
        std::vector<std::uint16_t> samples;
        {
            py::gil_scoped_release release;
            m_recording.ReadFrame(index, samples);
        }
        return AdoptVector(std::move(samples),
                           {f.layout.planes, 2 * f.layout.height, 2 * f.layout.width});
    }

    py::object readColor(std::size_t index) const {
        // A frame without a colour file is an ordinary case and gives None, with no read
        // attempted.
        if (m_recording.frame(index).colorPath.empty()) return py::none();
        std::vector<unsigned char> nv12;
        {
            py::gil_scoped_release release;
            m_recording.ReadColorFrame(index, nv12);
        }
        // The NV12 frame is returned as one 2-D image with half as many chroma rows below the luma
        // rows, the form Camera's nv12 arguments take.
        return AdoptVector(std::move(nv12), {zebio::kColorHeight * 3 / 2, zebio::kColorWidth});
    }

private:
    zebio::Recording m_recording;
};

// Points (H, W, 3) or (N, 3) float32 as the CV_32FC3 image the writers take,
// over the caller's memory; colours and mask likewise.
cv::Mat PointsMat(const py::array_t<float, py::array::c_style>& p) {
    // Points of shape (480, 640, 3) become a 480 x 640 Mat, and a list of shape (5, 3) becomes a
    // single row of 5. The Mat does not own the memory, so the array must outlive it.
    if (!((p.ndim() == 3 && p.shape(2) == 3) || (p.ndim() == 2 && p.shape(1) == 3))) {
        throw py::value_error("points: expected (H, W, 3) or (N, 3) float32, got shape " + ShapeText(p));
    }
    const int rows = p.ndim() == 3 ? static_cast<int>(p.shape(0)) : 1;
    const int cols = static_cast<int>(p.ndim() == 3 ? p.shape(1) : p.shape(0));
    return cv::Mat(rows, cols, CV_32FC3, const_cast<float*>(p.data()));
}

// Shared by write_ply and write_pcd. It checks and converts all arguments while holding the GIL,
// then writes the file without it.
void WriteCloud(const py::object& path, const py::object& pointsArg, const py::object& colorsArg,
                const py::object& maskArg, zebio::CloudFormat format, bool validOnly,
                const std::string& unit) {
    auto points = Readable<float>(pointsArg, "points");
    const cv::Mat p = PointsMat(points);
    // These arrays are kept at function level because the Mats c and m only point into them. A Mat
    // stays empty when its argument is None.
    std::optional<py::array_t<std::uint8_t, py::array::c_style>> colors, mask;
    cv::Mat c, m;
    if (!colorsArg.is_none()) {
        colors = Readable<std::uint8_t>(colorsArg, "colors");
        // Equal dimensions and sizes let the colours reuse the rows and columns of the points. For
        // points of shape (5, 3) the colours need 2 dimensions and 15 values.
        if (colors->ndim() != points.ndim() || colors->size() != points.size()) {
            throw py::value_error("colors: expected one RGB uint8 triple per point, shape " +
                                  ShapeText(points) + ", got " + ShapeText(*colors));
        }
        c = cv::Mat(p.rows, p.cols, CV_8UC3, const_cast<std::uint8_t*>(colors->data()));
    }
    if (!maskArg.is_none()) {
        // Converting through NumPy accepts lists and bool arrays too, with True becoming 1 and
        // False 0.
        auto b = py::module_::import("numpy").attr("asarray")(maskArg).attr("astype")("uint8");
        mask = Readable<std::uint8_t>(b, "mask");
        // Only the number of entries counts, so a flat mask of H * W entries fits points of shape
        // (H, W, 3).
        if (mask->size() != static_cast<py::ssize_t>(p.total())) {
            throw py::value_error("mask: expected one entry per point, " + std::to_string(p.total()) +
                                  ", got shape " + ShapeText(*mask));
        }
        m = cv::Mat(p.rows, p.cols, CV_8UC1, const_cast<std::uint8_t*>(mask->data()));
    }
    zebio::CloudWriteOptions options;
    options.format = format;
    options.validOnly = validOnly;
    options.unit = zebio::ParseLengthUnit(unit, "unit");
    const std::string file = PathText(path);
    // Declared after the arrays so that it is destroyed before them. The GIL is then held again
    // when their reference counts drop.
    py::gil_scoped_release release;
    zebio::WritePointCloud(file, p, c, options, m);
}

}  // namespace

// ToSet and FromSet are inverse copies between the package's record and the file library's. A
// field added to one type has to be added to both functions, or it is lost on the way to or from a
// file.
zebio::CalibrationSet ToSet(const Calibration& c) {
    zebio::CalibrationSet set;
    set.binned = c.binned;
    set.full = c.full;
    set.device = c.device;
    set.stream = c.stream;
    return set;
}

Calibration FromSet(const zebio::CalibrationSet& set) {
    // The values are matched by position, so they must follow the order in which Calibration
    // declares its fields.
    return Calibration{set.binned, set.full, set.device, set.stream};
}

void RegisterFiles(py::module_& m) {
    m.def("read_calibration", [](const py::object& path) { return ReadCalibration(path); },
          py::arg("path"));
    m.def("write_calibration", [](const py::object& path, const Calibration& c) {
        const std::string file = PathText(path);
        // The set is copied while the GIL is held, so the writing does not touch the Python-owned
        // Calibration while other threads may change it.
        const zebio::CalibrationSet set = ToSet(c);
        py::gil_scoped_release release;
        zebio::WriteCalibrationFile(file, set);
    }, py::arg("path"), py::arg("calibration"));
    m.def("check_calibration", [](const Calibration& c) {
        py::list out;
        // Each finding becomes a tuple of severity, field and message. Any severity other than
        // kError is reported as "warning", and a calibration without findings gives an empty list.
        for (const zebio::CalibrationFinding& f : zebio::CheckCalibration(ToSet(c))) {
            out.append(py::make_tuple(
                f.severity == zebio::CalibrationFinding::Severity::kError ? "error" : "warning",
                f.field, f.message));
        }
        return out;
    }, py::arg("calibration"));

    // The constructor arguments have no defaults, so the Python caller passes all four, with None
    // for a property that is not to be overridden.
    py::class_<RecordingHandle>(m, "_Recording")
        .def(py::init<const py::object&, const std::optional<std::string>&,
                      const std::optional<std::string>&, const std::optional<std::string>&>(),
             py::arg("path"), py::arg("stream"), py::arg("device"), py::arg("flip"))
        .def("__len__", &RecordingHandle::size)
        .def_property_readonly("directory", &RecordingHandle::directory)
        .def_property_readonly("calibration_path", &RecordingHandle::calibrationPath)
        .def("info", &RecordingHandle::info)
        .def("read_raw", &RecordingHandle::readRaw)
        .def("read_color", &RecordingHandle::readColor);

    // ascii only chooses between the two PLY formats. The mask comes last in Python but before the
    // format in WriteCloud, so the order changes in the call.
    m.def("write_ply", [](const py::object& path, const py::object& points, const py::object& colors,
                          bool ascii, bool validOnly, const std::string& unit, const py::object& mask) {
        WriteCloud(path, points, colors, mask,
                   ascii ? zebio::CloudFormat::kPlyAscii : zebio::CloudFormat::kPlyBinary, validOnly,
                   unit);
    }, py::arg("path"), py::arg("points"), py::arg("colors") = py::none(), py::kw_only(),
       py::arg("ascii") = false, py::arg("valid_only") = false, py::arg("unit") = "mm",
       py::arg("mask") = py::none());
    // Takes the same arguments as write_ply apart from ascii, as a single PCD format is used.
    m.def("write_pcd", [](const py::object& path, const py::object& points, const py::object& colors,
                          bool validOnly, const std::string& unit, const py::object& mask) {
        WriteCloud(path, points, colors, mask, zebio::CloudFormat::kPcd, validOnly, unit);
    }, py::arg("path"), py::arg("points"), py::arg("colors") = py::none(), py::kw_only(),
       py::arg("valid_only") = false, py::arg("unit") = "mm", py::arg("mask") = py::none());
}

}  // namespace zebpy

// zebreconstruction._batch_io: what a batch worker needs of the I/O library
// on NumPy arrays: one recorded frame read with its sidecar and colour
// frame, the calibration file's checks, and the writers of the outputs
// (16-bit and 8-bit PNG images, BGR pictures, false colour with its legend,
// point clouds). Every write is atomic: the file appears whole under its
// name or not at all. Failures raise zebreconstruction.IoError with the I/O
// library's message.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/false_colour.h"
#include "zebreconstruction/io/image_files.h"
#include "zebreconstruction/io/point_cloud_files.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/stream.h"
#include "zebreconstruction/reconstruction.h"

namespace py = pybind11;

namespace {

// A C-contiguous array of `T` with `channels` channels (1: two dimensions,
// 3: three with the last 3), wrapped without a copy. The caller keeps the
// array alive.
template <typename T>
cv::Mat Wrap(const py::array& array, int channels, const char* what) {
    if (!py::isinstance<py::array_t<T>>(array) || !(array.flags() & py::array::c_style))
        throw py::type_error(std::string(what) + ": a C-contiguous array of " +
                             (sizeof(T) == 1 ? "uint8" : "uint16") + " is expected");
    const bool shaped = channels == 1 ? array.ndim() == 2 : array.ndim() == 3 && array.shape(2) == channels;
    if (!shaped || array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error(std::string(what) + (channels == 1 ? ": a non-empty (H, W) array is expected"
                                                                 : ": a non-empty (H, W, 3) array is expected"));
    const int type = CV_MAKETYPE(sizeof(T) == 1 ? CV_8U : CV_16U, channels);
    return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), type,
                   const_cast<void*>(array.data()));
}

[[noreturn]] void RaiseIoError(const std::string& message) {
    PyErr_SetString(py::module_::import("zebreconstruction").attr("IoError").ptr(), message.c_str());
    throw py::error_already_set();
}

// Runs `work` without the GIL, turning the I/O library's error into the
// package's IoError.
template <typename F>
void Guarded(F&& work) {
    std::string message;
    {
        py::gil_scoped_release release;
        try {
            work();
            return;
        } catch (const zebio::IoError& error) {
            message = error.what();
        }
    }
    RaiseIoError(message);
}

// A NumPy array that owns `data` (moved, no copy) with the given shape.
template <typename T>
py::array_t<T> Owning(std::vector<T>&& data, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(data));
    py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), release);
}

}  // namespace

PYBIND11_MODULE(_batch_io, m) {
    m.doc() = "The I/O library's frame reading, calibration checks and atomic writers for batch runs.";

    m.def(
        "read_frame",
        [](const std::string& path, bool withColor) {
            // The raw file alone, as a recording of one frame: its size is
            // checked against the stream of its sidecar, so that a bad frame
            // fails alone with the reason.
            zebio::RecordedFrame frame;
            std::vector<std::uint16_t> raw;
            std::vector<unsigned char> nv12;
            Guarded([&] {
                const zebio::Recording recording = zebio::Recording::Open(path);
                frame = recording.frame(0);
                recording.ReadFrame(0, raw);
                if (withColor && !frame.colorPath.empty()) recording.ReadColorFrame(0, nv12);
            });
            py::dict out;
            const zebio::RawLayout& l = frame.layout;
            out["raw"] = Owning(std::move(raw), {l.planes, 2 * l.height, 2 * l.width});
            out["color"] = nv12.empty() ? py::object(py::none())
                                        : py::object(Owning(std::move(nv12), {zebio::kColorHeight * 3 / 2,
                                                                              zebio::kColorWidth}));
            out["stem"] = frame.stem;
            out["stream"] = zebio::StreamName(frame.stream);
            out["device"] = zebio::DeviceName(frame.device);
            out["flip"] = zebio::FlipName(frame.flip);
            out["color_path"] = frame.colorPath;
            return out;
        },
        py::arg("path"), py::arg("with_color") = false,
        "Reads one raw frame file (with its sidecar and, if asked, its colour frame): a dict of raw "
        "(planes, 2H, 2W) uint16, color (NV12, (1620, 1920) uint8) or None, stem, stream, device, flip.");

    m.def(
        "check_calibration",
        [](const std::string& path) {
            std::vector<std::string> warnings, errors;
            Guarded([&] {
                for (const zebio::CalibrationFinding& f : zebio::CheckCalibration(zebio::ReadCalibrationFile(path)))
                    (f.severity == zebio::CalibrationFinding::Severity::kError ? errors : warnings)
                        .push_back(zebio::FormatFinding(f));
            });
            if (!errors.empty()) {
                std::string message = path + ": not a usable calibration:";
                for (const std::string& e : errors) message += "\n  " + e;
                RaiseIoError(message);
            }
            return warnings;
        },
        py::arg("path"),
        "Reads a calibration file and checks it; raises IoError listing its errors, returns its warnings.");

    m.def(
        "write_image",
        [](const std::string& path, const py::array& image, int compression) {
            const bool wide = py::isinstance<py::array_t<std::uint16_t>>(image);
            const cv::Mat mat = wide ? Wrap<std::uint16_t>(image, 1, "image") : Wrap<std::uint8_t>(image, 1, "image");
            Guarded([&] { zebio::WriteImage(path, mat, zebio::ImageFormat::kPng, compression); });
        },
        py::arg("path"), py::arg("image"), py::arg("compression") = zebio::kDefaultPngCompression,
        "Writes a one-channel uint16 or uint8 image as PNG of that depth.");

    m.def(
        "write_picture",
        [](const std::string& path, const py::array& bgr, int compression) {
            const cv::Mat mat = Wrap<std::uint8_t>(bgr, 3, "picture");
            Guarded([&] { zebio::WritePicture(path, mat, compression); });
        },
        py::arg("path"), py::arg("bgr"), py::arg("compression") = zebio::kDefaultPngCompression,
        "Writes an 8-bit BGR picture (H, W, 3) as PNG.");

    m.def(
        "write_false_color",
        [](const std::string& path, const py::array& depth, int minMm, int maxMm) {
            if (minMm < 0 || maxMm > 65535 || minMm >= maxMm)
                throw py::value_error("range: 0 <= MIN < MAX <= 65535 mm is expected");
            const cv::Mat mat = Wrap<std::uint16_t>(depth, 1, "depth");
            Guarded([&] {
                // The library's false colour reads its custom distance range; a
                // batch worker runs one frame at a time, so nothing else uses
                // the instance meanwhile.
                zebapi::Reconstruction& lib = *zebapi::Reconstruction::CreateInstance();
                lib.SetCustomDistanceRange(minMm, maxMm);
                zebio::WritePicture(path, zebio::FalseColourWithLegend(lib, mat));
            });
        },
        py::arg("path"), py::arg("depth"), py::arg("min_mm"), py::arg("max_mm"),
        "Writes the depth in false colour over [min_mm, max_mm] with its legend in metres, as "
        "zebrecon colorize does.");

    m.def(
        "write_cloud",
        [](const std::string& path, const py::array& points, const py::object& colors) {
            // (H, W, 3) organised or (N, 3) float32 points in mm; colours
            // uint8 RGB of the same shape.
            if (!py::isinstance<py::array_t<float>>(points) || !(points.flags() & py::array::c_style) ||
                points.ndim() < 2 || points.ndim() > 3 || points.shape(points.ndim() - 1) != 3 ||
                points.size() == 0)
                throw py::value_error("points: a non-empty C-contiguous float32 (H, W, 3) or (N, 3) array is expected");
            const int rows = static_cast<int>(points.shape(0));
            const int cols = points.ndim() == 3 ? static_cast<int>(points.shape(1)) : 1;
            const cv::Mat pts(rows, cols, CV_32FC3, const_cast<void*>(points.data()));
            cv::Mat rgb;
            py::array keep;
            if (!colors.is_none()) {
                keep = colors.cast<py::array>();
                bool same = keep.ndim() == points.ndim();
                for (py::ssize_t d = 0; same && d < points.ndim(); ++d) same = keep.shape(d) == points.shape(d);
                if (!py::isinstance<py::array_t<std::uint8_t>>(keep) || !(keep.flags() & py::array::c_style) || !same)
                    throw py::value_error("colors: a C-contiguous uint8 array shaped as the points is expected");
                rgb = cv::Mat(rows, cols, CV_8UC3, const_cast<void*>(keep.data()));
            }
            Guarded([&] { zebio::WritePointCloud(path, pts, rgb, zebio::CloudWriteOptions{}); });
        },
        py::arg("path"), py::arg("points"), py::arg("colors") = py::none(),
        "Writes a point cloud as binary PLY in mm (organised when the points are (H, W, 3)), "
        "with RGB colours when given.");
}

// zebreconstruction._batch_io: the I/O library's writers of the picture
// outputs of a batch run on NumPy arrays, which the package itself does not
// bind: 16-bit and 8-bit PNG images, BGR pictures, false colour with its
// legend. Every write is atomic: the file appears whole under its name or
// not at all. Failures raise zebreconstruction.IoError with the I/O
// library's message.
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/false_colour.h"
#include "zebreconstruction/io/image_files.h"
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

}  // namespace

PYBIND11_MODULE(_batch_io, m) {
    m.doc() = "The I/O library's atomic picture writers for batch runs.";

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

}

// Checked access to the arrays a Python caller passes in, and NumPy arrays
// that take over images the library allocated with new[] (no copy: the
// array's base is a capsule that releases the image with delete[]).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zebpy {

namespace py = pybind11;

// An input array of element type T: the caller's own buffer when it is
// C-contiguous, else one C-contiguous copy. Raises TypeError for another
// dtype and ValueError for an empty array; `what` names the argument.
template <typename T>
py::array_t<T, py::array::c_style> Readable(const py::handle& obj, const char* what);

// An array the operation writes in place: it must be the caller's own
// C-contiguous, writable buffer of T (no copy is ever made of it).
template <typename T>
py::array_t<T, py::array::c_style> Writable(const py::handle& obj, const char* what);

// "(4, 960, 1280)"
std::string ShapeText(const py::array& a);
std::string ShapeText(const std::vector<py::ssize_t>& shape);

// A NumPy array of `shape` over `data`, which it owns from now on.
template <typename T>
py::array_t<T> Adopt(T* data, std::vector<py::ssize_t> shape) {
    std::unique_ptr<T[]> owned(data);
    py::capsule base(owned.get(), [](void* p) { delete[] static_cast<T*>(p); });
    owned.release();
    return py::array_t<T>(std::move(shape), data, base);
}

// A NumPy array over a vector's storage, which it owns from now on.
template <typename T>
py::array_t<T> AdoptVector(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule base(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(shape), owned->data(), base);
}

// A new uninitialised C-contiguous array.
template <typename T>
py::array_t<T> Empty(std::vector<py::ssize_t> shape) {
    return py::array_t<T>(std::move(shape));
}

}  // namespace zebpy

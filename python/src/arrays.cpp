// Argument checks shared by every operation that takes an array.
#include "arrays.h"

#include <sstream>

namespace zebpy {

namespace {

// Turns a Python argument into a typed NumPy array whose elements C++ can read as one contiguous
// block, or raises an error that names the argument. Readable and Writable both begin with
// CheckedArray, which settles None, type, dtype and emptiness in that order. They part ways over
// layout: Readable lets pybind11 make a copy, while Writable refuses, because results written to a
// copy would not reach the caller.
std::string DtypeText(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

template <typename T>
const char* DtypeName();
template <>
const char* DtypeName<std::uint16_t>() { return "uint16"; }
template <>
const char* DtypeName<std::uint8_t>() { return "uint8"; }
template <>
const char* DtypeName<float>() { return "float32"; }

template <typename T>
py::array CheckedArray(const py::handle& obj, const char* what) {
    // Tested first because NumPy would turn None into a zero-dimensional object array, and the
    // caller would get a puzzling dtype error instead.
    if (obj.is_none()) throw py::type_error(std::string(what) + ": expected an array, got None");
    // Anything with the buffer protocol (bytes, bytearray, memoryview, array)
    // becomes an array over the same memory, keeping that object alive.
    py::array a;
    if (py::isinstance<py::array>(obj)) {
        a = py::reinterpret_borrow<py::array>(obj);
    } else if (PyObject_CheckBuffer(obj.ptr())) {
        // The memoryview matters for bytes: asarray on bytes itself gives one string scalar, on
        // the view a one-dimensional uint8 array.
        a = py::module_::import("numpy").attr("asarray")(py::memoryview(
            py::reinterpret_borrow<py::object>(obj)));
    } else {
        a = py::array::ensure(obj);
    }
    if (!a) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + ": expected an array of " + DtypeName<T>() +
                             ", got " + py::str(py::type::of(obj)).cast<std::string>());
    }
    // Compares the dtype without converting and accepts any strides. A list of ints gets this far
    // as NumPy's default integer type and is refused here.
    if (!py::isinstance<py::array_t<T>>(a)) {
        throw py::type_error(std::string(what) + ": expected dtype " + DtypeName<T>() +
                             ", got " + DtypeText(a));
    }
    if (a.size() == 0) {
        throw py::value_error(std::string(what) + " is empty (shape " + ShapeText(a) + ")");
    }
    return a;
}

}  // namespace

std::string ShapeText(const std::vector<py::ssize_t>& shape) {
    std::ostringstream out;
    out << "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out << ", ";
        out << shape[i];
    }
    // Matches Python's tuple notation: one dimension of 5 gives "(5,)", none gives "()".
    if (shape.size() == 1) out << ",";
    out << ")";
    return out.str();
}

std::string ShapeText(const py::array& a) {
    return ShapeText(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
}

template <typename T>
py::array_t<T, py::array::c_style> Readable(const py::handle& obj, const char* what) {
    py::array a = CheckedArray<T>(obj, what);
    // The one copy for other layouts (slices, transposes, Fortran order).
    return py::array_t<T, py::array::c_style>::ensure(a);
}

template <typename T>
py::array_t<T, py::array::c_style> Writable(const py::handle& obj, const char* what) {
    py::array a = CheckedArray<T>(obj, what);
    if (!a.writeable()) {
        throw py::value_error(std::string(what) + " is read-only; it is written in place");
    }
    if (!(a.flags() & py::array::c_style)) {
        throw py::value_error(std::string(what) +
                              " is not C-contiguous; it is written in place (pass "
                              "numpy.ascontiguousarray(a) and use the result)");
    }
    // With dtype, write access and layout checked above, ensure returns the caller's own array,
    // not a copy.
    return py::array_t<T, py::array::c_style>::ensure(a);
}

template py::array_t<std::uint16_t, py::array::c_style> Readable<std::uint16_t>(const py::handle&,
                                                                               const char*);
template py::array_t<std::uint8_t, py::array::c_style> Readable<std::uint8_t>(const py::handle&,
                                                                             const char*);
template py::array_t<float, py::array::c_style> Readable<float>(const py::handle&, const char*);
template py::array_t<std::uint16_t, py::array::c_style> Writable<std::uint16_t>(const py::handle&,
                                                                               const char*);

}  // namespace zebpy

// Calibration records as Python objects.
#include "calibration.h"

#include <cstring>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "files.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"

namespace zebpy {

namespace {

using zebapi::CameraCalibrationParam;
using zebapi::Intrinsics;

// Exposes the calibration types to Python as mutable objects: scalars are plain attributes, tables
// are NumPy views, and device and stream are text or None. Equality compares the bit patterns of
// floats, so a NaN equals an identical NaN while 0.0 and -0.0 differ, which makes it an exact test
// of a round trip. Files and pickles both pass through the I/O library's own set type, with
// FromSet and ToSet converting at the border. RegisterCalibration ties this together and is where
// each class gets its Python name.
bool SameBits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

bool SameLens(const Intrinsics& a, const Intrinsics& b) {
    // Gathering the floats into local arrays keeps any struct padding out of the byte comparison.
    // Both lists must name the same fields in the same order, and a field left out of them would
    // not count towards equality.
    const float fa[] = {a.aux0, a.aux1, a.k1, a.k2, a.p1, a.p2, a.k3, a.fx, a.fy, a.cx, a.cy};
    const float fb[] = {b.aux0, b.aux1, b.k1, b.k2, b.p1, b.p2, b.k3, b.fx, b.fy, b.cx, b.cy};
    return SameBits(fa, fb, sizeof fa) && a.width == b.width && a.height == b.height;
}

// A table field as a NumPy view of the record's own storage; writes through
// the view change the record. The view keeps the record's owner alive.
template <std::size_t N, float (CameraCalibrationParam::*Field)[N]>
void DefTable(py::class_<CameraCalibrationParam>& cls, const char* name) {
    // The setter's lambda keeps only the pointer to the name, so pass a string literal or other
    // text that lives as long as the module.
    cls.def_property(
        name,
        [](py::object self) {
            // The cast must be to a reference: a copy of the record would leave the array pointing
            // at storage that is gone once the getter returns.
            auto& record = self.cast<CameraCalibrationParam&>();
            // Passing self as the base is what makes this a view; without a base pybind11 copies
            // the data, and writes such as record.fppn1[0] = 1 would be lost.
            return py::array_t<float>({static_cast<py::ssize_t>(N)}, {sizeof(float)},
                                      record.*Field, self);
        },
        [name](CameraCalibrationParam& record, const py::object& values) {
            // The asarray call accepts lists and float64 arrays, rounding to float32, which
            // Readable alone would refuse by dtype. An empty sequence still raises ValueError,
            // from Readable's emptiness check.
            auto a = Readable<float>(py::module_::import("numpy").attr("asarray")(values, "float32"),
                                     name);
            // Refuses scalars, which arrive with no dimensions, and nested lists. For a table of
            // 6, shapes (1,) to (6,) pass and (7,) raises.
            if (a.ndim() != 1 || a.shape(0) > static_cast<py::ssize_t>(N)) {
                throw py::value_error(std::string(name) + ": expected at most " +
                                      std::to_string(N) + " values, got shape " + ShapeText(a));
            }
            float* dst = record.*Field;
            std::fill(dst, dst + N, 0.0f);
            std::copy(a.data(), a.data() + a.shape(0), dst);
        });
}

}  // namespace

// Compares field by field, with tables taken over their full length: two records that differ only
// in a wiggling entry past wigglingCount1 are unequal. A new record field has to be added here, or
// equality will ignore it.
bool SameRecord(const CameraCalibrationParam& a, const CameraCalibrationParam& b) {
    auto floats = [](const CameraCalibrationParam& r) {
        return std::vector<float>{r.offset1, r.offset2, r.auxValue};
    };
    // The vectors returned by floats are temporaries that live until the whole expression ends, so
    // their data pointers stay valid during the comparison. The factor 3 must match the length of
    // the list in the lambda.
    return a.header0 == b.header0 && a.header1 == b.header1 && a.label == b.label &&
           SameLens(a.depthIntrinsics, b.depthIntrinsics) &&
           SameLens(a.colorIntrinsics, b.colorIntrinsics) &&
           SameBits(floats(a).data(), floats(b).data(), 3 * sizeof(float)) &&
           a.wigglingCount1 == b.wigglingCount1 && a.wigglingCount2 == b.wigglingCount2 &&
           SameBits(a.wigglingTable1, b.wigglingTable1, sizeof a.wigglingTable1) &&
           SameBits(a.wigglingTable2, b.wigglingTable2, sizeof a.wigglingTable2) &&
           SameBits(a.fppn1, b.fppn1, sizeof a.fppn1) && SameBits(a.fppn2, b.fppn2, sizeof a.fppn2) &&
           SameBits(a.auxCoeffs1, b.auxCoeffs1, sizeof a.auxCoeffs1) &&
           SameBits(a.auxCoeffs2, b.auxCoeffs2, sizeof a.auxCoeffs2) && a.auxInt == b.auxInt &&
           SameBits(a.auxMatrix, b.auxMatrix, sizeof a.auxMatrix) &&
           SameBits(a.rotation, b.rotation, sizeof a.rotation) &&
           SameBits(a.translation, b.translation, sizeof a.translation) &&
           a.extrinsicAdjustCount == b.extrinsicAdjustCount &&
           SameBits(a.extrinsicAdjust, b.extrinsicAdjust, sizeof a.extrinsicAdjust) &&
           a.spareCount == b.spareCount &&
           SameBits(a.spareTable, b.spareTable, sizeof a.spareTable);
}

Calibration ReadCalibration(const py::object& path) {
    // os.fspath takes str and path objects alike and raises TypeError for things that are not
    // paths. This needs the GIL, so the text is finished before the release below.
    const std::string text = py::str(py::module_::import("os").attr("fspath")(path));
    // From here to the return, FromSet included, no Python object may be touched. If reading
    // throws, unwinding takes the GIL back before pybind11 translates the exception.
    py::gil_scoped_release release;
    return FromSet(zebio::ReadCalibrationFile(text));
}

void RegisterCalibration(py::module_& m) {
    // The translator registered here turns a zebio::IoError leaving a bound function into this
    // Python class, so ReadCalibration needs no try block. With OSError as its base, an ordinary
    // "except OSError" catches it too.
    py::register_exception<zebio::IoError>(m, "IoError", PyExc_OSError);
    py::class_<Intrinsics> lens(m, "Intrinsics");
    lens.def(py::init<>())
        .def_readwrite("aux0", &Intrinsics::aux0)
        .def_readwrite("aux1", &Intrinsics::aux1)
        .def_readwrite("k1", &Intrinsics::k1)
        .def_readwrite("k2", &Intrinsics::k2)
        .def_readwrite("p1", &Intrinsics::p1)
        .def_readwrite("p2", &Intrinsics::p2)
        .def_readwrite("k3", &Intrinsics::k3)
        .def_readwrite("fx", &Intrinsics::fx)
        .def_readwrite("fy", &Intrinsics::fy)
        .def_readwrite("cx", &Intrinsics::cx)
        .def_readwrite("cy", &Intrinsics::cy)
        .def_readwrite("width", &Intrinsics::width)
        .def_readwrite("height", &Intrinsics::height)
        .def("__eq__", [](const Intrinsics& a, const Intrinsics& b) { return SameLens(a, b); })
        .def("__copy__", [](const Intrinsics& a) { return a; })
        .def("__deepcopy__", [](const Intrinsics& a, py::dict) { return a; });

    py::class_<CameraCalibrationParam> record(m, "CalibrationRecord");
    // The nested lenses are returned by reference, so record.depthIntrinsics.fx = 500 changes the
    // record itself. Tables are stored inside the record, which is why a plain C++ copy serves for
    // both __copy__ and __deepcopy__.
    record.def(py::init<>())
        .def_readwrite("header0", &CameraCalibrationParam::header0)
        .def_readwrite("header1", &CameraCalibrationParam::header1)
        .def_readwrite("label", &CameraCalibrationParam::label)
        .def_readwrite("depthIntrinsics", &CameraCalibrationParam::depthIntrinsics)
        .def_readwrite("colorIntrinsics", &CameraCalibrationParam::colorIntrinsics)
        .def_readwrite("offset1", &CameraCalibrationParam::offset1)
        .def_readwrite("offset2", &CameraCalibrationParam::offset2)
        .def_readwrite("auxValue", &CameraCalibrationParam::auxValue)
        .def_readwrite("wigglingCount1", &CameraCalibrationParam::wigglingCount1)
        .def_readwrite("wigglingCount2", &CameraCalibrationParam::wigglingCount2)
        .def_readwrite("auxInt", &CameraCalibrationParam::auxInt)
        .def_readwrite("extrinsicAdjustCount", &CameraCalibrationParam::extrinsicAdjustCount)
        .def_readwrite("spareCount", &CameraCalibrationParam::spareCount)
        .def("__eq__", [](const CameraCalibrationParam& a, const CameraCalibrationParam& b) {
            return SameRecord(a, b);
        })
        .def("__copy__", [](const CameraCalibrationParam& a) { return a; })
        .def("__deepcopy__", [](const CameraCalibrationParam& a, py::dict) { return a; });
    // The size given must equal the field's declared length, otherwise the member pointer does not
    // match and the code does not compile. Assigning a wiggling table leaves its count attribute
    // alone, so the caller sets wigglingCount1 separately.
    DefTable<zebapi::kWigglingTableSize, &CameraCalibrationParam::wigglingTable1>(record, "wigglingTable1");
    DefTable<zebapi::kWigglingTableSize, &CameraCalibrationParam::wigglingTable2>(record, "wigglingTable2");
    DefTable<6, &CameraCalibrationParam::fppn1>(record, "fppn1");
    DefTable<6, &CameraCalibrationParam::fppn2>(record, "fppn2");
    DefTable<4, &CameraCalibrationParam::auxCoeffs1>(record, "auxCoeffs1");
    DefTable<4, &CameraCalibrationParam::auxCoeffs2>(record, "auxCoeffs2");
    DefTable<12, &CameraCalibrationParam::auxMatrix>(record, "auxMatrix");
    DefTable<9, &CameraCalibrationParam::rotation>(record, "rotation");
    DefTable<3, &CameraCalibrationParam::translation>(record, "translation");
    DefTable<zebapi::kExtrinsicAdjustSize, &CameraCalibrationParam::extrinsicAdjust>(record, "extrinsicAdjust");
    DefTable<zebapi::kSpareTableSize, &CameraCalibrationParam::spareTable>(record, "spareTable");

    py::class_<Calibration> calib(m, "Calibration");
    calib.def(py::init<>())
        .def(py::init([](const CameraCalibrationParam& binned, const CameraCalibrationParam& full) {
                 // Records alone do not say which device or stream they belong to, so both stay
                 // unset and read as None.
                 return Calibration{binned, full, std::nullopt, std::nullopt};
             }),
             py::arg("binned"), py::arg("full"))
        .def_readwrite("binned", &Calibration::binned)
        .def_readwrite("full", &Calibration::full)
        .def_property(
            "device",
            [](const Calibration& c) -> py::object {
                if (!c.device) return py::none();
                return py::str(DeviceName(*c.device));
            },
            [](Calibration& c, const py::object& v) {
                // None clears the choice; text goes through ParseDevice, the same parser that
                // defaults uses.
                if (v.is_none()) c.device.reset();
                else c.device = ParseDevice(v.cast<std::string>());
            })
        .def_property(
            "stream",
            [](const Calibration& c) -> py::object {
                if (!c.stream) return py::none();
                return py::str(StreamName(*c.stream));
            },
            [](Calibration& c, const py::object& v) {
                if (v.is_none()) c.stream.reset();
                else c.stream = ParseStream(v.cast<std::string>());
            })
        .def_static(
            "defaults",
            [](const std::string& device, const std::string& stream) {
                return DefaultCalibration(ParseDevice(device), ParseStream(stream));
            },
            py::arg("device") = "generic", py::arg("stream") = "dual")
        .def("__eq__",
             [](const Calibration& a, const Calibration& b) {
                 // Device and stream are optionals: two unset values are equal, but an unset one
                 // differs from one that is set.
                 return SameRecord(a.binned, b.binned) && SameRecord(a.full, b.full) &&
                        a.device == b.device && a.stream == b.stream;
             })
        .def("__copy__", [](const Calibration& a) { return a; })
        .def("__deepcopy__", [](const Calibration& a, py::dict) { return a; })
        // Pickled as the calibration file's text, which reads back bit for bit.
        .def(py::pickle(
            [](const Calibration& c) { return py::make_tuple(zebio::CalibrationToYaml(ToSet(c))); },
            [](const py::tuple& state) {
                // The state is a one-element tuple holding the text, so this index and the
                // make_tuple call above must change together.
                return FromSet(zebio::CalibrationFromYaml(state[0].cast<std::string>(),
                                                          "pickled calibration"));
            }));
}

}  // namespace zebpy

// zr.filters: the library's image filters on 2-D uint16 arrays, the depth
// clean-up filters of the instance, the bilinear sampler, the scalar Kalman
// filters and the fixed-pattern-noise fit. Each image filter returns a
// filtered copy, or filters the caller's array itself with inplace=True.
#include "filters.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "library.h"
#include "zebreconstruction/filter_module.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebpy {

namespace {

using zebapi::filter_module;

// The image the filter runs on: the caller's own (inplace) or a copy.
py::array_t<std::uint16_t, py::array::c_style> Target(const py::object& image, bool inplace) {
    // Both branches ask for a C-contiguous uint16 array, which the filters need because they walk
    // a bare pointer.
    py::array_t<std::uint16_t, py::array::c_style> a =
        inplace ? Writable<std::uint16_t>(image, "image") : Readable<std::uint16_t>(image, "image");
    if (a.ndim() != 2) {
        throw py::value_error("image: expected a 2-D image (height, width), got shape " +
                              ShapeText(a));
    }
    // Keeps both extents within 16 bits, so narrowing them to int in Run loses nothing: 65535
    // passes, 65536 raises. An extent of 0 is let through.
    if (a.shape(0) > 65535 || a.shape(1) > 65535) {
        throw py::value_error("image: rows and columns are limited to 65535, got shape " +
                              ShapeText(a));
    }
    // The checks above come first, so a rejected image is never modified.
    if (inplace) return a;
    py::array_t<std::uint16_t, py::array::c_style> copy({a.shape(0), a.shape(1)});
    // Both arrays are C-contiguous, so one block copy moves the whole image at two bytes per
    // pixel: 480 x 640 is 307200 elements, 614400 bytes.
    std::memcpy(copy.mutable_data(), a.data(), static_cast<std::size_t>(a.size()) * 2);
    return copy;
}

// Runs the filter on the target without the GIL: `filter(pixels, width,
// height)`, or for the instance's clean-up filters, which work on
// m_width x m_height, `filter(instance, pixels)` with the instance held and
// sized to the image for the call.
template <typename Filter>
py::array_t<std::uint16_t> Run(const py::object& image, bool inplace, Filter filter) {
    // Must come before the GIL is released in either branch: it creates Python arrays and may
    // raise. From here on the filter sees only the raw pointer, while `a` keeps the buffer alive.
    auto a = Target(image, inplace);
    unsigned short* p = a.mutable_data();
    const int h = static_cast<int>(a.shape(0));
    const int w = static_cast<int>(a.shape(1));
    // The branch is picked at compile time from the callable's parameters: (impl, p) takes the
    // instance path, (p, w, h) the other. A new filter therefore selects locking simply by its
    // signature.
    if constexpr (std::is_invocable_v<Filter, zebapi::ReconstructionImpl&, unsigned short*>) {
        // Releases the GIL and takes the instance lock. It ends with this block, so the GIL is
        // held again before `a` is returned.
        Session s;
        // Set under the lock, right before the filter reads them. They are not restored
        // afterwards, so an operation that depends on the frame size has to set its own, as
        // Session::PrepareFrameState does.
        s.impl().m_width = w;
        s.impl().m_height = h;
        filter(s.impl(), p);
    } else {
        // No instance is involved here, so the process-wide lock is not taken and such filters can
        // run while another thread computes a frame.
        py::gil_scoped_release release;
        filter(p, w, h);
    }
    return a;
}

}  // namespace

void RegisterFilters(py::module_& parent) {
    py::module_ m = parent.def_submodule("filters");
    const auto image = py::arg("image");
    // Shared by the image filter bindings. Each puts py::kw_only() before it, so the flag has to
    // be named: median_filter(im, inplace=True) works, median_filter(im, True) is a TypeError.
    const auto inplace = py::arg("inplace") = false;

    m.def("median_filter", [](const py::object& im, bool ip) {
        return Run(im, ip, filter_module::medianFilter);
    }, image, py::kw_only(), inplace);
    m.def("median_filter2", [](const py::object& im, bool ip) {
        return Run(im, ip, filter_module::medianFilter2);
    }, image, py::kw_only(), inplace);
    m.def("mean_filter", [](const py::object& im, bool ip) {
        return Run(im, ip, filter_module::meanFilter);
    }, image, py::kw_only(), inplace);
    m.def("pixel_filter", [](const py::object& im, int inner, int outer, bool ip) {
        // Capturing by reference is enough, because Run calls the filter before it returns and the
        // thresholds outlive that call.
        return Run(im, ip, [&](unsigned short* p, int w, int h) {
            filter_module::PixelFilter(p, w, h, inner, outer);
        });
    }, image, py::arg("inner_threshold"), py::arg("outer_threshold"), py::kw_only(), inplace);
    // Separate from bilateral_filter below: this one takes no radius or sigmas. The spelling is
    // the public Python name, so changing it breaks callers.
    m.def("bilateral_fiter", [](const py::object& im, bool ip) {
        return Run(im, ip, filter_module::BilateralFiter);
    }, image, py::kw_only(), inplace);
    m.def("bilateral_filter", [](const py::object& im, int radius, double sigmaSpatial,
                                 double sigmaRange, bool ip) {
        // The lambda also reorders the arguments, since Bilateral_Filter expects the width and
        // height last.
        return Run(im, ip, [&](unsigned short* p, int w, int h) {
            filter_module::Bilateral_Filter(p, radius, sigmaSpatial, sigmaRange, w, h);
        });
    }, image, py::arg("radius"), py::arg("sigma_spatial"), py::arg("sigma_range"), py::kw_only(),
       inplace);
    m.def("edge_filter", [](const py::object& im, bool ip) {
        return Run(im, ip, zebapi::EdgeFilter);
    }, image, py::kw_only(), inplace);

    m.def("edge_filter_mad", [](const py::object& im, bool ip) {
        // A member function needs an object, so the lambda receives the instance from Run. Its
        // (impl, p) parameters are what select the locked path.
        return Run(im, ip, [](zebapi::ReconstructionImpl& impl, unsigned short* p) {
            impl.EdgeFilterMad(p);
        });
    }, image, py::kw_only(), inplace);
    m.def("okada_filter", [](const py::object& im, bool ip) {
        return Run(im, ip, [](zebapi::ReconstructionImpl& impl, unsigned short* p) {
            impl.OkadaFilter(p);
        });
    }, image, py::kw_only(), inplace);
    m.def("speckle_filter", [](const py::object& im, int maxSize, int maxDifference, bool ip) {
        return Run(im, ip, [&](zebapi::ReconstructionImpl& impl, unsigned short* p) {
            impl.SpeckleFilter(p, maxSize, maxDifference);
        });
    }, image, py::arg("max_size"), py::arg("max_difference"), py::kw_only(), inplace);

    m.def("bilinear_interpolation", [](const py::object& im, float x, float y) {
        auto a = Readable<std::uint16_t>(im, "image");
        // The dimension count is tested first because shape(1) exists only for arrays with at
        // least two dimensions.
        if (a.ndim() != 2 || a.shape(1) > 65535 || a.shape(0) > 65535) {
            throw py::value_error("image: expected a 2-D image of at most 65535 x 65535, got shape " +
                                  ShapeText(a));
        }
        // The largest valid coordinate is the last pixel's index, 639 for a width of 640. For an
        // empty axis it is -1, so the test below rejects every coordinate.
        const float maxX = static_cast<float>(a.shape(1) - 1);
        const float maxY = static_cast<float>(a.shape(0) - 1);
        // Written as a negated "inside" test so that NaN, which fails every comparison, is
        // rejected too.
        if (!(x >= 0.0f && x <= maxX && y >= 0.0f && y <= maxY)) {
            throw py::value_error("x, y: expected 0 <= x <= " + std::to_string(a.shape(1) - 1) +
                                  " and 0 <= y <= " + std::to_string(a.shape(0) - 1) +
                                  " inside the image, got (" + std::to_string(x) + ", " +
                                  std::to_string(y) + ")");
        }
        // The function is given the width but no height, so it cannot check y itself and relies on
        // the test above. The cast is lossless because the width is at most 65535.
        return filter_module::bilinearInterpolation(a.data(), x, y,
                                                    static_cast<unsigned short>(a.shape(1)));
    }, image, py::arg("x"), py::arg("y"));

    m.def("calc_fppn", [](const py::object& samples, bool highOrderFirst) {
        auto a = Readable<float>(samples, "samples");
        // The row count is passed on as an int, hence the limit at the largest 32-bit int. Each
        // row must have exactly three values.
        if (a.ndim() != 2 || a.shape(1) != 3 || a.shape(0) > 0x7fffffff) {
            throw py::value_error("samples: expected (N, 3) float32 rows of x, y, z, got shape " +
                                  ShapeText(a));
        }
        // Room for the six coefficients, written through the raw pointer and returned to Python as
        // a list. The flag high_order_first is handed to the fit unchanged.
        std::vector<double> coeffs(6, 0.0);
        auto* p = const_cast<float*>(a.data());  // only read
        {
            // The inner scope takes the GIL back before `a` is destroyed, since dropping a Python
            // reference requires it.
            py::gil_scoped_release release;
            filter_module::calcFPPN(p, static_cast<int>(a.shape(0)), coeffs.data(), highOrderFirst);
        }
        return coeffs;
    }, py::arg("samples"), py::arg("high_order_first") = false);

    using zebapi::kalman1_state;
    using zebapi::kalman2_state;
    py::class_<kalman1_state>(m, "Kalman1")
        .def(py::init([](float estimate, float covariance) {
                 // Value-initialised, so a field that kalman1_init does not set starts at zero
                 // rather than at an indeterminate value.
                 kalman1_state s{};
                 filter_module::kalman1_init(&s, estimate, covariance);
                 return s;
             }),
             py::arg("estimate"), py::arg("covariance"))
        .def("filter", [](kalman1_state& s, float z) { return filter_module::kalman1_filter(&s, z); },
             py::arg("measurement"))
        .def_readwrite("estimate", &kalman1_state::estimate)
        .def_readwrite("transition", &kalman1_state::transition)
        .def_readwrite("observation", &kalman1_state::observation)
        .def_readwrite("process_noise", &kalman1_state::process_noise)
        .def_readwrite("measurement_noise", &kalman1_state::measurement_noise)
        .def_readwrite("covariance", &kalman1_state::covariance)
        .def_readwrite("gain", &kalman1_state::gain);
    py::class_<kalman2_state>(m, "Kalman2")
        .def(py::init([](std::array<float, 2> estimate, std::array<std::array<float, 2>, 2> p) {
                 kalman2_state s{};
                 // Copied into a plain 2 x 2 array, row by row, because a nested std::array does
                 // not convert to the C array parameter.
                 float cov[2][2] = {{p[0][0], p[0][1]}, {p[1][0], p[1][1]}};
                 filter_module::kalman2_init(&s, estimate.data(), cov);
                 return s;
             }),
             py::arg("estimate"), py::arg("covariance"))
        .def("filter", [](kalman2_state& s, float z) { return filter_module::kalman2_filter(&s, z); },
             py::arg("measurement"))
        .def_property_readonly("estimate", [](const kalman2_state& s) {
            // Returns a copy: changing the resulting list in Python does not touch the filter's
            // state. Unlike Kalman1's fields, these properties cannot be assigned.
            return std::array<float, 2>{s.estimate[0], s.estimate[1]};
        })
        .def_property_readonly("gain", [](const kalman2_state& s) {
            return std::array<float, 2>{s.gain[0], s.gain[1]};
        })
        .def_property_readonly("covariance", [](const kalman2_state& s) {
            return std::array<std::array<float, 2>, 2>{
                {{s.covariance[0][0], s.covariance[0][1]}, {s.covariance[1][0], s.covariance[1][1]}}};
        });
}

}  // namespace zebpy

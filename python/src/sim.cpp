// zr.sim's native part: scenes of planes, boxes and spheres, and the raw
// frame, colour frame and ground truth the simulated camera pair records of
// them.
#include "sim.h"

#include <array>
#include <optional>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "color_frame.h"
#include "library.h"
#include "raw_simulator.h"

namespace zebpy {

namespace {

using Vec3 = std::array<double, 3>;

// Validates the request, simulates without the GIL, then wraps the buffers as NumPy arrays with
// the GIL held again.
py::dict Render(const zebsim::Scene& scene, const std::string& device, const std::string& stream,
                bool binned, const std::string& flip, float temperatureC, double noise,
                std::uint32_t seed, const std::optional<Calibration>& calibration, bool color) {
    zebsim::SensorSetup setup;
    setup.device = ParseDevice(device);
    setup.stream = ParseStream(stream);
    // Checked before any rendering, so a bad combination fails with a Python error at once.
    if (binned && setup.stream == zebapi::STREAM_QVGA_SINGLE_FREQ) {
        throw py::value_error("binned: only the dual-frequency stream has binned frames");
    }
    if (noise < 0.0) throw py::value_error("noise: expected a sigma >= 0 counts");
    setup.binned = binned;
    setup.flip = ParseFlip(flip);
    setup.temperatureC = temperatureC;
    // The full record is used even for binned frames. DefaultCalibration opens a Session, which
    // releases the GIL itself, so this must stay ahead of the release below. It also reconfigures
    // the shared instance, making the next camera call set it up again.
    setup.calib = calibration ? calibration->full
                              : DefaultCalibration(setup.device, setup.stream).full;

    zebsim::RawFrame raw;
    zebsim::Truth truth;
    zebsim::ColorFrame colorFrame;
    {
        // Only C++ objects are touched in this block; the dict and arrays have to wait until it
        // ends.
        py::gil_scoped_release release;
        const zebsim::CameraModel camera(setup);
        // The truth comes first because Synthesize derives the raw samples from it.
        truth = zebsim::Render(scene, camera);
        raw = zebsim::Synthesize(camera, truth, zebsim::Noise{noise, seed});
        if (color) {
            // Both views come from the same setup as the depth frame, so colour and depth images
            // describe one camera pair.
            colorFrame = zebsim::RenderColorFrame(scene, zebsim::ColorCameraOf(setup.calib),
                                                  zebsim::DepthViewOf(setup));
        }
    }
    py::dict out;
    const py::ssize_t w = raw.width, h = raw.height;
    // Raw planes have twice the image's extent in each direction: a 320 x 240 image gives planes
    // of 480 rows by 640 columns.
    out["raw"] = AdoptVector(std::move(raw.samples), {raw.planes, 2 * h, 2 * w});
    out["expect"] = AdoptVector(std::move(raw.expect), {h, w});
    out["depth"] = AdoptVector(std::move(truth.depthMm), {h, w});
    out["amplitude"] = AdoptVector(std::move(truth.amplitude), {h, w});
    if (color) {
        const py::ssize_t cw = colorFrame.width, ch = colorFrame.height;
        // NV12 stores full-size luma followed by half-height interleaved chroma, hence 3/2 of the
        // rows: 1080 x 1920 becomes 1620 x 1920.
        out["nv12"] = AdoptVector(std::move(colorFrame.nv12), {ch * 3 / 2, cw});
        out["color_bgr"] = AdoptVector(std::move(colorFrame.bgr), {ch, cw, 3});
        out["color_depth"] = AdoptVector(std::move(colorFrame.depthMm), {ch, cw});
    } else {
        // The keys exist either way, so callers can test for None instead of a missing key.
        out["nv12"] = py::none();
        out["color_bgr"] = py::none();
        out["color_depth"] = py::none();
    }
    return out;
}

}  // namespace

void RegisterSim(py::module_& parent) {
    py::module_ m = parent.def_submodule("_sim");
    py::class_<zebsim::Scene>(m, "Scene")
        .def(py::init<>())
        .def("add_plane",
             [](zebsim::Scene& s, Vec3 n, double offset, float amplitude) {
                 // The braces fill the members in declaration order, so reordering the plane's
                 // fields would change what these values mean. The same holds for boxes and
                 // spheres.
                 s.planes.push_back({n[0], n[1], n[2], offset, amplitude});
             },
             py::arg("normal"), py::arg("offset"), py::arg("amplitude"))
        .def("add_box",
             [](zebsim::Scene& s, Vec3 lo, Vec3 hi, float amplitude) {
                 s.boxes.push_back({{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, amplitude});
             },
             py::arg("min"), py::arg("max"), py::arg("amplitude"))
        .def("add_sphere",
             [](zebsim::Scene& s, Vec3 c, double radius, float amplitude) {
                 s.spheres.push_back({{c[0], c[1], c[2]}, radius, amplitude});
             },
             py::arg("centre"), py::arg("radius"), py::arg("amplitude"))
        .def_property_readonly("counts", [](const zebsim::Scene& s) {
            return py::make_tuple(s.planes.size(), s.boxes.size(), s.spheres.size());
        });
    // No argument has a default, so the Python caller passes all ten; None for calibration selects
    // the built-in defaults.
    m.def("render", &Render, py::arg("scene"), py::arg("device"), py::arg("stream"),
          py::arg("binned"), py::arg("flip"), py::arg("temperature"), py::arg("noise"),
          py::arg("seed"), py::arg("calibration"), py::arg("color"));
}

}  // namespace zebpy

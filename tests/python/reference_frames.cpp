// Reference results of the C++ interface for the Python package's tests:
// simulated frames of a few camera set-ups (both streams, binned, flipped,
// two calibrations), run through the library exactly as a C++ host calls it,
// written as raw arrays beside a manifest.json that says what each file holds
// and how it was made (scene, set-up, every calibration field), so that the
// Python side rebuilds the same inputs and compares every output bit for bit.
//
// Usage: zeb_py_reference OUT_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "color_frame.h"
#include "raw_simulator.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/align.h"
#include "zebreconstruction/filter_module.h"
#include "zebreconstruction/reconstruction_impl.h"

#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/orientation.h"

namespace {

using zebapi::CameraCalibrationParam;
using zebapi::FlipMode;
using zebapi::ReconstructionImpl;

// Prefix of every path written below. main sets it before the first Write; the directory must
// already exist, since opening a stream creates files but no directories.
std::string g_out;

// --- JSON, just enough for the manifest -----------------------------------------
std::string Num(double v) {
    // Seventeen significant digits bring any double back unchanged when parsed, and a float widens
    // to double exactly, so the reader gets the same bits: 0.1f is written as 0.10000000149011612.
    // Values must be finite, because a stream prints nan and inf as words that are not JSON
    // numbers.
    std::ostringstream s;
    s << std::setprecision(17) << v;
    return s.str();
}
// Writes `n` elements whatever a count field says, so Record passes the full table size and
// entries past the count reach the manifest too.
std::string Floats(const float* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + Num(v[i]);
    return s + "]";
}
// The JSON keys are the field names of the struct. A field added to Intrinsics has to be added
// here as well, or the reader rebuilds a different lens.
std::string Lens(const zebapi::Intrinsics& l) {
    return "{\"aux0\": " + Num(l.aux0) + ", \"aux1\": " + Num(l.aux1) + ", \"k1\": " + Num(l.k1) +
           ", \"k2\": " + Num(l.k2) + ", \"p1\": " + Num(l.p1) + ", \"p2\": " + Num(l.p2) +
           ", \"k3\": " + Num(l.k3) + ", \"fx\": " + Num(l.fx) + ", \"fy\": " + Num(l.fy) +
           ", \"cx\": " + Num(l.cx) + ", \"cy\": " + Num(l.cy) +
           ", \"width\": " + std::to_string(l.width) + ", \"height\": " + std::to_string(l.height) +
           "}";
}
// Tables go out at full length next to their counts, so a record can be rebuilt field by field,
// including the entries its counts leave unused. The label is inserted without Quoted, which
// limits it to text without quotes, backslashes and control characters.
std::string Record(const CameraCalibrationParam& r) {
    std::string s = "{";
    s += "\"header0\": " + std::to_string(r.header0) + ", \"header1\": " + std::to_string(r.header1);
    s += ", \"label\": \"" + r.label + "\"";  // the fixtures' labels need no escaping
    s += ", \"depthIntrinsics\": " + Lens(r.depthIntrinsics);
    s += ", \"colorIntrinsics\": " + Lens(r.colorIntrinsics);
    s += ", \"offset1\": " + Num(r.offset1) + ", \"offset2\": " + Num(r.offset2);
    s += ", \"auxValue\": " + Num(r.auxValue);
    s += ", \"wigglingCount1\": " + std::to_string(r.wigglingCount1);
    s += ", \"wigglingTable1\": " + Floats(r.wigglingTable1, zebapi::kWigglingTableSize);
    s += ", \"wigglingCount2\": " + std::to_string(r.wigglingCount2);
    s += ", \"wigglingTable2\": " + Floats(r.wigglingTable2, zebapi::kWigglingTableSize);
    s += ", \"fppn1\": " + Floats(r.fppn1, 6) + ", \"fppn2\": " + Floats(r.fppn2, 6);
    s += ", \"auxCoeffs1\": " + Floats(r.auxCoeffs1, 4) + ", \"auxCoeffs2\": " + Floats(r.auxCoeffs2, 4);
    s += ", \"auxInt\": " + std::to_string(r.auxInt);
    s += ", \"auxMatrix\": " + Floats(r.auxMatrix, 12);
    s += ", \"rotation\": " + Floats(r.rotation, 9) + ", \"translation\": " + Floats(r.translation, 3);
    s += ", \"extrinsicAdjustCount\": " + std::to_string(r.extrinsicAdjustCount);
    s += ", \"extrinsicAdjust\": " + Floats(r.extrinsicAdjust, zebapi::kExtrinsicAdjustSize);
    s += ", \"spareCount\": " + std::to_string(r.spareCount);
    s += ", \"spareTable\": " + Floats(r.spareTable, zebapi::kSpareTableSize);
    return s + "}";
}

std::string Quoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        // The cast matters where char is signed: a byte of a multi-byte UTF-8 character would be
        // negative, count as less than 0x20 and be escaped wrongly.
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            q += buf;
        } else {
            q += c;
        }
    }
    return q + "\"";
}

// --- arrays -------------------------------------------------------------------
struct Output {
    std::string name, dtype, shape;
};

// Dumps the elements in the machine's own byte order, with no header, so the file means nothing
// without the dtype and shape returned here. `count` is in elements, and `dtype` must be the array
// type name that matches T; nothing checks that the two agree.
template <typename T>
Output Write(const std::string& name, const T* data, std::size_t count, const std::string& dtype,
             const std::string& shape) {
    std::ofstream f(g_out + "/" + name + ".bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
    // A failed open leaves the stream in its fail state and write keeps it, so this one test also
    // covers an output directory that does not exist.
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        std::exit(1);
    }
    return {name, dtype, shape};
}

// Rows come first, as in a row-major array, so the arguments are in the opposite order to the
// library's width, height.
std::string Shape2(int h, int w) { return "[" + std::to_string(h) + ", " + std::to_string(w) + "]"; }
// Serves two layouts: planes, rows, columns for the raw frames, and rows, columns, channels for
// images and point clouds.
std::string Shape3(int a, int b, int c) {
    return "[" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + "]";
}

// --- the test scene -------------------------------------------------------------
zebsim::Scene TestScene() {
    zebsim::Scene scene;
    scene.planes.push_back({0.0, 0.0, 1.0, 3600.0, 600.0f});    // back wall
    scene.planes.push_back({0.0, 1.0, 0.15, 1300.0, 700.0f});   // slanted floor
    scene.boxes.push_back({{-700, -200, 1500}, {-100, 500, 2100}, 850.0f});
    scene.spheres.push_back({{450, 100, 2300}, 350, 650.0f});
    scene.spheres.push_back({{-200, -350, 700}, 90, 1800.0f});  // close and bright: saturates
    return scene;
}

// Objects are written as positional arrays in the order of the initialisers in TestScene: normal,
// offset, amplitude for a plane; two corners, amplitude for a box; centre, radius, amplitude for a
// sphere. The reader depends on that order, since the numbers carry no keys.
std::string SceneJson(const zebsim::Scene& s) {
    std::string j = "{\"planes\": [";
    for (std::size_t i = 0; i < s.planes.size(); ++i) {
        const auto& p = s.planes[i];
        // The separator is wrapped in std::string because two character pointers cannot be added;
        // the first object gets an empty separator.
        j += std::string(i ? ", " : "") + "[[" + Num(p.nx) + ", " + Num(p.ny) + ", " + Num(p.nz) +
             "], " + Num(p.offset) + ", " + Num(p.amplitude) + "]";
    }
    j += "], \"boxes\": [";
    for (std::size_t i = 0; i < s.boxes.size(); ++i) {
        const auto& b = s.boxes[i];
        j += std::string(i ? ", " : "") + "[[" + Num(b.min[0]) + ", " + Num(b.min[1]) + ", " +
             Num(b.min[2]) + "], [" + Num(b.max[0]) + ", " + Num(b.max[1]) + ", " + Num(b.max[2]) +
             "], " + Num(b.amplitude) + "]";
    }
    j += "], \"spheres\": [";
    for (std::size_t i = 0; i < s.spheres.size(); ++i) {
        const auto& b = s.spheres[i];
        j += std::string(i ? ", " : "") + "[[" + Num(b.centre[0]) + ", " + Num(b.centre[1]) + ", " +
             Num(b.centre[2]) + "], " + Num(b.radius) + ", " + Num(b.amplitude) + "]";
    }
    return j + "]}";
}

// --- the cases ------------------------------------------------------------------
struct Case {
    const char* name;
    zebapi::DeviceType device;
    zebapi::StreamType stream;
    bool binned;
    FlipMode flip;
    bool fixtureCalibration;  // false: SetType's built-in defaults
    bool postFilter;
    int amplitudeThreshold;
    double noise;
    float temperature;
};

// The texts are part of the manifest's format. FLIP_NONE takes the default branch, and so would a
// mode added later.
const char* FlipText(FlipMode f) {
    switch (f) {
        case zebapi::FLIP_VERTICAL: return "vertical";
        case zebapi::FLIP_HORIZONTAL: return "horizontal";
        case zebapi::FLIP_BOTH: return "both";
        default: return "none";
    }
}
// Any device other than the two tested here is reported as generic, so a new model used in the
// case table needs its own text.
const char* DeviceText(zebapi::DeviceType d) {
    return d == zebapi::DEVICE_MODEL_1 ? "model1" : d == zebapi::DEVICE_MODEL_4 ? "model4" : "generic";
}

// The depth image in the calibration's orientation: where the points and the
// registration of a flipped recording are computed.
void Upright(std::vector<unsigned short>& depth, int w, int h, FlipMode flip) {
    zebio::ToCalibrationOrientationInPlace(depth.data(), w, h, flip);
}

// Runs one case from calibration to alignment, writes every result with Write and returns the
// case's manifest entry. CreateInstance hands out a shared instance, so the settings of the
// previous case are still there at the start; type, flip mode, filter switch, threshold and range
// are set again for each case, and the instance is not deleted at the end.
std::string RunCase(const Case& c, const zebsim::Scene& scene, const std::vector<unsigned char>& nv12,
                    bool withFilters) {
    auto* impl = static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    impl->SetType(c.device, c.stream);
    std::string calibJson = "null";
    // Copied after SetType, so that a case without a fixture is simulated with the built-in record
    // of its own device and stream. Its calibration is null in the manifest and no calibration
    // file is written.
    CameraCalibrationParam simCalib = impl->m_calibFull;
    if (c.fixtureCalibration) {
        // The fixture has to match the stream, because the simulator and the reconstruction both
        // work from it.
        const zebtest::CalibrationPair pair = c.stream == zebapi::STREAM_QVGA_SINGLE_FREQ
                                                  ? zebtest::SingleFreqCalibration()
                                                  : zebtest::DualFreqCalibration();
        impl->Init(pair.binned, pair.full);
        // The simulator gets the full-size record for binned cases too; the binning itself is
        // passed through `setup.binned`.
        simCalib = pair.full;
        calibJson = "{\"binned\": " + Record(pair.binned) + ", \"full\": " + Record(pair.full) + "}";
        // The same two records as in `calibJson`, stored in the library's own file format, so both
        // descriptions of the case must stay equal.
        zebio::CalibrationSet set;
        set.binned = pair.binned;
        set.full = pair.full;
        set.device = c.device;
        set.stream = c.stream;
        zebio::WriteCalibrationFile(g_out + "/" + c.name + ".calib.yaml", set);
    }
    impl->SetFlipMode(c.flip);
    impl->OpenFilter(c.postFilter);
    impl->m_amplitudeThreshold = c.amplitudeThreshold;
    // These limits are repeated as literal text in the manifest entry at the end of this function.
    // Change both together.
    impl->SetCustomDistanceRange(400, 4800);

    zebsim::SensorSetup setup;
    setup.device = c.device;
    setup.stream = c.stream;
    setup.binned = c.binned;
    setup.flip = c.flip;
    setup.temperatureC = c.temperature;
    setup.calib = simCalib;
    const zebsim::CameraModel camera(setup);
    const zebsim::Truth truth = zebsim::Render(scene, camera);
    // The fixed seed makes the noise repeatable, and the manifest states it as a literal 7. A
    // different seed here needs the same change there.
    const zebsim::RawFrame raw = zebsim::Synthesize(camera, truth, zebsim::Noise{c.noise, 7});
    const int w = raw.width, h = raw.height;
    // Width and height are those of the depth image. Each depth pixel comes from a block of 2 x 2
    // samples, which is why the raw planes are written as 2 * h by 2 * w.
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    const std::string n = c.name;
    std::vector<Output> outs;
    outs.push_back(Write(n + ".raw", raw.samples.data(), raw.samples.size(), "uint16",
                         Shape3(raw.planes, 2 * h, 2 * w)));
    outs.push_back(Write(n + ".truth", truth.depthMm.data(), pixels, "float32", Shape2(h, w)));

    // The calls a host makes per frame, in its order.
    unsigned short* depthPtr = nullptr;
    // The call allocates the depth image and leaves it to the caller, so it is copied into a
    // vector and released with delete[] at once. It also fixes the frame size that later calls on
    // the instance rely on.
    impl->CalculateDepth(raw.data(), &depthPtr, w, h);
    std::vector<unsigned short> depth(depthPtr, depthPtr + pixels);
    delete[] depthPtr;
    outs.push_back(Write(n + ".depth", depth.data(), pixels, "uint16", Shape2(h, w)));

    std::vector<unsigned short> ir(pixels);
    impl->GetIR(raw.data(), ir.data(), w, h);
    outs.push_back(Write(n + ".ir", ir.data(), pixels, "uint16", Shape2(h, w)));

    if (withFilters) {
        using zebapi::filter_module;
        auto filtered = [&](const char* what, auto filter) {
            // Each filter starts from a fresh copy of the computed depth, so the outputs do not
            // depend on the order of the filters or build on one another.
            std::vector<unsigned short> img = depth;
            filter(img.data());
            outs.push_back(Write(n + ".filter." + what, img.data(), pixels, "uint16", Shape2(h, w)));
        };
        filtered("median_filter", [&](unsigned short* p) { filter_module::medianFilter(p, w, h); });
        filtered("median_filter2", [&](unsigned short* p) { filter_module::medianFilter2(p, w, h); });
        filtered("mean_filter", [&](unsigned short* p) { filter_module::meanFilter(p, w, h); });
        // The filter arguments, here 3 and 8, do not appear in the manifest. Whoever compares the
        // results has to pass the same values, so a change here must be made on the reading side
        // as well.
        filtered("pixel_filter", [&](unsigned short* p) { filter_module::PixelFilter(p, w, h, 3, 8); });
        filtered("bilateral_fiter", [&](unsigned short* p) { filter_module::BilateralFiter(p, w, h); });
        filtered("bilateral_filter",
                 [&](unsigned short* p) { filter_module::Bilateral_Filter(p, 3, 3.0, 40.0, w, h); });
        filtered("edge_filter", [&](unsigned short* p) { zebapi::EdgeFilter(p, w, h); });
        // The clean-up filters size themselves by the last frame: this one, so
        // they run before the registration sets another frame size.
        filtered("edge_filter_mad", [&](unsigned short* p) { impl->EdgeFilterMad(p); });
        filtered("okada_filter", [&](unsigned short* p) { impl->OkadaFilter(p); });
        filtered("speckle_filter", [&](unsigned short* p) { impl->SpeckleFilter(p, 40, 25); });
    }

    // From here two versions are in use: `depth` as recorded and `upright` in the calibration's
    // orientation. They are equal in content when the case has no flip.
    std::vector<unsigned short> upright = depth;
    Upright(upright, w, h, c.flip);
    std::vector<float> cloud(3 * pixels);
    impl->GetCloudPoint(upright.data(), cloud.data(), w, h);
    outs.push_back(Write(n + ".cloud", cloud.data(), cloud.size(), "float32", Shape3(h, w, 3)));

    // The depth lens of this frame size's record (the last depth computation chose it).
    std::vector<unsigned short> undistorted(pixels);
    // The last argument selects the lens: true for depth, false for colour, as used further down.
    impl->Undistort(depth.data(), w, h, undistorted.data(), true);
    outs.push_back(Write(n + ".undistorted_depth", undistorted.data(), pixels, "uint16", Shape2(h, w)));

    unsigned char* rgb = nullptr;
    impl->Convert2RGB(&rgb, depth.data(), w, h);
    outs.push_back(Write(n + ".false_color", rgb, 3 * pixels, "uint8", Shape3(h, w, 3)));
    delete[] rgb;

    // A heap array of its own, because MapDepthToRGB exchanges the pointer: w x h pixels go in,
    // and a 1920 x 1080 image comes back. The vector's storage could not be handed over like that,
    // and `upright` is still needed for the alignment.
    auto* given = new unsigned short[pixels];
    std::copy(upright.begin(), upright.end(), given);
    unsigned char* bgr = nullptr;
    int ow = 0, oh = 0;
    impl->MapDepthToRGB(&bgr, &given, const_cast<unsigned char*>(nv12.data()), 1920, 1080, ow, oh);
    const std::size_t colorPixels = 1920u * 1080u;
    outs.push_back(Write(n + ".registered_bgr", bgr, 3 * colorPixels, "uint8", Shape3(1080, 1920, 3)));
    {
        // The colour lens on the undistorted colour image, as an 8-bit matrix.
        cv::Mat src(1080, 1920, CV_8UC3, bgr), dst(1080, 1920, CV_8UC3);
        impl->Undistort(src, 1920, 1080, dst, false);
        outs.push_back(Write(n + ".undistorted_color", dst.data, 3 * colorPixels, "uint8",
                             Shape3(1080, 1920, 3)));
    }
    outs.push_back(Write(n + ".registered_depth", given, colorPixels, "uint16", Shape2(1080, 1920)));
    std::vector<float> colorCloud(3 * colorPixels);
    // `given` now holds depth on the colour grid, so the size passed is the colour size. Both
    // arrays are released only after this last use.
    impl->GetCloudPoint(given, colorCloud.data(), 1920, 1080);
    outs.push_back(Write(n + ".registered_cloud", colorCloud.data(), colorCloud.size(), "float32",
                         Shape3(1080, 1920, 3)));
    delete[] bgr;
    delete[] given;

    // Occlusion-aware alignment of the upright depth, both ways.
    const zebapi::Aligner aligner(*impl);
    std::vector<unsigned short> toColor(colorPixels);
    // Run with the default options; the second run below changes three of them and reuses the
    // buffer, whose first result is already on disk by then.
    aligner.DepthToColor(upright.data(), w, h, toColor.data());
    outs.push_back(Write(n + ".depth_to_color", toColor.data(), colorPixels, "uint16", Shape2(1080, 1920)));
    zebapi::AlignOptions rawGrid;
    // These option values are not recorded in the manifest either, so the reading side must repeat
    // them to get the same image.
    rawGrid.rawColorGrid = true;
    rawGrid.depthCameraValue = true;
    rawGrid.minStepMm = 60.0f;
    aligner.DepthToColor(upright.data(), w, h, toColor.data(), rawGrid);
    outs.push_back(Write(n + ".depth_to_color_raw_grid", toColor.data(), colorPixels, "uint16",
                         Shape2(1080, 1920)));
    // Three bytes of colour and one visibility byte for each depth pixel, so both results have the
    // depth image's size and not the colour frame's.
    std::vector<unsigned char> colorOnDepth(3 * pixels), visible(pixels);
    aligner.ColorToDepth(upright.data(), w, h, nv12.data(), zebapi::COLOR_LAYOUT_NV12,
                         colorOnDepth.data(), visible.data());
    outs.push_back(Write(n + ".color_to_depth", colorOnDepth.data(), colorOnDepth.size(), "uint8",
                         Shape3(h, w, 3)));
    outs.push_back(Write(n + ".visible", visible.data(), pixels, "uint8", Shape2(h, w)));

    std::string j = "{\"name\": \"" + n + "\", \"device\": \"" + DeviceText(c.device) +
                    "\", \"stream\": \"" +
                    (c.stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? "single" : "dual") +
                    "\", \"binned\": " + (c.binned ? "true" : "false") + ", \"flip\": \"" +
                    FlipText(c.flip) + "\", \"post_filter\": " + (c.postFilter ? "true" : "false") +
                    ", \"amplitude_threshold\": " + std::to_string(c.amplitudeThreshold) +
                    ", \"noise\": " + Num(c.noise) + ", \"seed\": 7, \"temperature\": " +
                    Num(c.temperature) + ", \"distance_range\": [400, 4800], \"calibration\": " +
                    calibJson + ", \"outputs\": {";
    for (std::size_t i = 0; i < outs.size(); ++i) {
        // The key drops the case name and the dot after it. For the case "dual", the name
        // "dual.filter.mean_filter" is cut at 4 + 1 = 5 and gives the key "filter.mean_filter",
        // while the file entry keeps the full name.
        j += std::string(i ? ", " : "") + "\"" + outs[i].name.substr(n.size() + 1) +
             "\": {\"file\": \"" + outs[i].name + ".bin\", \"dtype\": \"" + outs[i].dtype +
             "\", \"shape\": " + outs[i].shape + "}";
    }
    return j + "}}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    // Has to come before any call of Write or RunCase, which build their paths from it.
    g_out = argv[1];
    const zebsim::Scene scene = TestScene();

    // One colour frame serves every case: the registration must equal the
    // C++ call's on whatever frame it is given.
    zebsim::SensorSetup colorSetup;
    // The colour frame is always rendered with the dual-frequency fixture, even for the
    // single-frequency and built-in calibrations that use it later.
    colorSetup.calib = zebtest::DualFreqCalibration().full;
    const zebsim::ColorFrame color = zebsim::RenderColorFrame(
        scene, zebsim::ColorCameraOf(colorSetup.calib), zebsim::DepthViewOf(colorSetup));
    // NV12 stores 1080 rows of luma and 540 rows of interleaved chroma, hence 1620 rows of 1920
    // bytes. The returned Output is not used, because the manifest text below describes this file
    // by hand; the two must agree.
    Write("nv12", color.nv12.data(), color.nv12.size(), "uint8", Shape2(1620, 1920));

    using zebapi::DEVICE_MODEL_1;
    using zebapi::DEVICE_MODEL_4;
    using zebapi::DEVICE_MODEL_GENERIC;
    using zebapi::STREAM_QVGA_SINGLE_FREQ;
    using zebapi::STREAM_VGA_DUAL_FREQ;
    // Together the rows cover both streams, all four flip modes, binned and full frames, and three
    // device types. The columns follow the fields of Case.
    const Case cases[] = {
        {"dual", DEVICE_MODEL_GENERIC, STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_NONE, true, true, 5, 2.0, 31.0f},
        {"dual_defaults", DEVICE_MODEL_GENERIC, STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_NONE, false, false, 5, 0.0, 25.0f},
        {"dual_binned", DEVICE_MODEL_GENERIC, STREAM_VGA_DUAL_FREQ, true, zebapi::FLIP_NONE, true, true, 5, 2.0, 25.0f},
        {"dual_vertical", DEVICE_MODEL_GENERIC, STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_VERTICAL, true, false, 5, 1.0, 25.0f},
        {"dual_horizontal", DEVICE_MODEL_1, STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_HORIZONTAL, true, true, 12, 1.0, 40.0f},
        {"dual_binned_both", DEVICE_MODEL_4, STREAM_VGA_DUAL_FREQ, true, zebapi::FLIP_BOTH, true, false, 5, 1.0, 25.0f},
        {"single", DEVICE_MODEL_GENERIC, STREAM_QVGA_SINGLE_FREQ, false, zebapi::FLIP_NONE, true, true, 5, 2.0, 30.0f},
        {"single_model4", DEVICE_MODEL_4, STREAM_QVGA_SINGLE_FREQ, false, zebapi::FLIP_NONE, false, false, 20, 1.0, 25.0f},
    };
    std::string manifest = "{\"nv12\": {\"file\": \"nv12.bin\", \"dtype\": \"uint8\", \"shape\": [1620, 1920]},\n"
                           " \"scene\": " + SceneJson(scene) + ",\n \"cases\": [\n";
    bool first = true;
    for (const Case& c : cases) {
        const std::string name = c.name;
        // These three cases have the post filter switched off, so the separate filters work on
        // depth that has not been through it. They differ in stream, binning and flip mode.
        const bool filters = name == "dual_vertical" || name == "dual_binned_both" || name == "single_model4";
        manifest += std::string(first ? "" : ",\n") + RunCase(c, scene, color.nv12, filters);
        first = false;
    }
    manifest += "\n]";
    // Calibration files the file library refuses, with its messages.
    {
        zebio::CalibrationSet set;
        const zebtest::CalibrationPair pair = zebtest::DualFreqCalibration();
        set.binned = pair.binned;
        set.full = pair.full;
        // A valid file as text, from which the damaged ones are derived. Each of them then differs
        // from an accepted file in one known way.
        std::string good = zebio::CalibrationToYaml(set);
        const std::string field = "offset2:";
        std::string badValue = good;
        const std::size_t at = badValue.find(field);
        // Replaces the first match only, from the key up to but not including the line break, so
        // the indentation and the following lines stay intact. The key must exist: otherwise `at`
        // is npos and replace throws std::out_of_range.
        badValue.replace(at, badValue.find('\n', at) - at, "offset2: twelve");
        const std::pair<std::string, std::string> files[] = {
            {"bad_nested.yaml", std::string(40000, '[')},
            {"bad_value.yaml", badValue},
            {"bad_truncated.yaml", good.substr(0, good.size() / 2)},
            {"missing.yaml", ""},
        };
        manifest += ",\n \"bad_calibrations\": [";
        bool firstBad = true;
        for (const auto& [name, text] : files) {
            const std::string path = g_out + "/" + name;
            // The temporary stream is destroyed at the end of the statement, which closes the file
            // before it is read back. For missing.yaml nothing is written, so its empty text is
            // never used; the directory must not hold such a file from elsewhere.
            if (name != "missing.yaml") std::ofstream(path, std::ios::binary) << text;
            // Stays in place when the read does not throw, so a file the library accepts shows up
            // in the manifest as such. Exceptions other than IoError are not caught and end the
            // program.
            std::string message = "(accepted)";
            try {
                zebio::ReadCalibrationFile(path);
            } catch (const zebio::IoError& e) {
                message = e.what();
            }
            manifest += std::string(firstBad ? "" : ", ") + "{\"file\": " + Quoted(name) +
                        ", \"message\": " + Quoted(message) + "}";
            firstBad = false;
        }
        manifest += "]";
    }
    manifest += "}\n";
    // Written last. A failed Write ends the program earlier, so in that case no new manifest
    // appears beside an incomplete set of arrays.
    std::ofstream(g_out + "/manifest.json") << manifest;
    return 0;
}

// zr.Camera and the frame operations: shapes are checked against the
// camera's stream before the library sees a pointer, inputs are read where
// they lie, and images the library allocates become NumPy arrays as they are.
#include "camera.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "calibration.h"
#include "library.h"
#include "orientation.h"
#include "zebreconstruction/align.h"

namespace zebpy {

namespace {

// Colour frames have one fixed size here. An NV12 frame stores 1080 rows of luma followed by 540
// rows of interleaved chroma, so it has 1620 rows and 1620 * 1920 = 3110400 bytes.
constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;
constexpr py::ssize_t kNv12Rows = kColorHeight * 3 / 2;
constexpr py::ssize_t kNv12Bytes = kNv12Rows * kColorWidth;

// One frame format: the depth image's size and the number of raw planes behind it. A raw plane is
// twice as wide and twice as high as the depth image, which is where the 4 in samples() comes
// from.
struct Layout {
    int width;   // depth image
    int height;
    int planes;
    // Widening planes first makes the whole product py::ssize_t. For {320, 240, 4} this gives 4 *
    // 4 * 320 * 240 = 1228800 samples, the same as 4 planes of 480 x 640.
    py::ssize_t samples() const { return py::ssize_t{planes} * 4 * width * height; }
};

// The formats a stream may deliver. The dual-frequency stream has two, so its frame size is known
// only once an input's shape has been matched. CheckRaw, rawShapes and the error text all read
// this list, while CheckDepth keeps its own list of the same sizes.
std::vector<Layout> LayoutsOf(zebapi::StreamType stream) {
    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ) return {{320, 240, 1}};
    return {{640, 480, 4}, {320, 240, 4}};
}

std::string StreamText(zebapi::StreamType stream) {
    return stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? "single-frequency" : "dual-frequency";
}

// Holds a fixed configuration and changeable settings, and opens a new Session with both for each
// frame operation. A changed setting therefore takes effect at the next call. The operations share
// the pattern of checking arrays, allocating outputs and taking pointers first, then working
// inside the Session's block.
class Camera {
public:
    Camera(const std::string& device, const std::string& stream, const py::object& calibration) {
        m_config.device = ParseDevice(device);
        m_config.stream = ParseStream(stream);
        // A path is read here, once. The camera keeps the resulting record, so later changes to
        // the file do not reach it, and a file that is refused makes the constructor fail.
        m_config.calibration = CalibrationArgument(calibration);
        m_config.id = NextConfigurationId();
        m_settings = FactorySettings();
    }

    std::string device() const { return DeviceName(m_config.device); }
    std::string stream() const { return StreamName(m_config.stream); }
    py::object calibration() const {
        if (!m_config.calibration) return py::none();
        // Python receives its own copy of the Calibration object, because py::cast copies an
        // lvalue by default. Assigning to the copy's attributes does not replace the record held
        // in m_config.
        return py::cast(*m_config.calibration);
    }

    bool postFilter() const { return m_settings.postFilter; }
    void setPostFilter(bool on) { m_settings.postFilter = on; }
    std::string flip() const { return FlipName(m_settings.flip); }
    void setFlip(const std::string& name) { m_settings.flip = ParseFlip(name); }
    std::pair<int, int> distanceRange() const {
        return {m_settings.customMin, m_settings.customMax};
    }
    void setDistanceRange(std::pair<int, int> range) {
        m_settings.customMin = range.first;
        m_settings.customMax = range.second;
    }
    int amplitudeThreshold() const { return m_settings.amplitudeThreshold; }
    void setAmplitudeThreshold(int value) { m_settings.amplitudeThreshold = value; }
    std::pair<int, int> workingRange() {
        int lo = 0, hi = 0;
        // This Session is given neither the configuration nor the settings, unlike those of the
        // frame operations. The range the user chose is returned by distanceRange instead.
        Session s;
        s.impl().GetDistanceRange(lo, hi);
        return {lo, hi};
    }

    py::array_t<std::uint16_t> depth(const py::object& raw) {
        // The layout that matched the raw shape fixes the output size: a dual-frequency input of
        // (4, 960, 1280) gives a 480 x 640 depth image. samples must stay alive through the call,
        // since the library is given a pointer to its data.
        auto [samples, layout] = CheckRaw(raw);
        unsigned short* out = nullptr;
        {
            Session s(m_config, m_settings);
            s.impl().CalculateDepth(samples.data(), &out, layout.width, layout.height);
        }
        // NumPy shapes put the height first, while the library calls take the width first. The two
        // orders must not be mixed when a call is added.
        return Adopt(out, {layout.height, layout.width});
    }

    py::array_t<std::uint16_t> ir(const py::object& raw) {
        auto [samples, layout] = CheckRaw(raw);
        // Unlike depth(), the image is allocated here and filled in place by the library, so there
        // is no library buffer to adopt afterwards.
        auto out = Empty<std::uint16_t>({layout.height, layout.width});
        unsigned short* dst = out.mutable_data();
        {
            Session s(m_config, m_settings);
            s.impl().GetIR(samples.data(), dst, layout.width, layout.height);
        }
        return out;
    }

    py::array_t<float> cloud(const py::object& depthArg, bool validOnly) {
        // Passing true also admits a 1080 x 1920 depth image, such as the aligned one from
        // registerDepth. The other operations pass false and take the stream's own depth sizes
        // only.
        auto depth = CheckDepth(depthArg, "depth", true);
        const int h = static_cast<int>(depth.shape(0));
        const int w = static_cast<int>(depth.shape(1));
        const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        auto points = Empty<float>({h, w, 3});
        float* dst = points.mutable_data();
        const unsigned short* src = depth.data();
        const zebapi::FlipMode flip = m_settings.flip;
        // An image on the colour grid is used as it stands: it is neither reoriented nor preceded
        // by PrepareFrameState. Testing the width is enough, because CheckDepth lets through only
        // the widths 320, 640 and 1920.
        const bool reorient = w != kColorWidth && flip != zebapi::FLIP_NONE;
        std::vector<unsigned short> upright;
        {
            Session s(m_config, m_settings);
            if (reorient) {
                // ToCalibrationOrientation works in place, and src still points at the input's
                // data. The copy keeps the caller's array unchanged, and upright is declared
                // outside the block so that src stays valid for GetCloudPoint.
                upright.assign(src, src + pixels);
                ToCalibrationOrientation(upright.data(), w, h, flip);
                src = upright.data();
            }
            if (w != kColorWidth) s.PrepareFrameState(w, h);
            s.impl().GetCloudPoint(src, dst, w, h);
        }
        if (!validOnly) return points;
        // Indices are collected first so that the result can be allocated at its exact size.
        // Points keep their row-by-row order. If only pixels 2 and 5 have a point, floats 6..8 and
        // 15..17 become rows 0 and 1. With no points the result has shape (0, 3).
        std::vector<std::size_t> keep;
        keep.reserve(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            if (HasPoint(dst + 3 * i)) keep.push_back(i);
        }
        auto valid = Empty<float>({static_cast<py::ssize_t>(keep.size()), 3});
        float* v = valid.mutable_data();
        // 12 bytes are the three 4-byte floats of one point.
        for (std::size_t k = 0; k < keep.size(); ++k) std::memcpy(v + 3 * k, dst + 3 * keep[k], 12);
        return valid;
    }

    std::pair<py::array_t<std::uint8_t>, py::array_t<std::uint16_t>> registerDepth(
        const py::object& depthArg, const py::object& nv12Arg) {
        // Both inputs are checked before Register allocates anything, so a wrong shape cannot
        // leave a buffer behind.
        auto depth = CheckDepth(depthArg, "depth", false);
        auto nv12 = CheckNv12(nv12Arg);
        const int h = static_cast<int>(depth.shape(0));
        const int w = static_cast<int>(depth.shape(1));
        unsigned char* color = nullptr;
        unsigned short* aligned = nullptr;
        Register(depth, nv12, w, h, &color, &aligned);
        // Register hands over two buffers that now belong to this method, and Adopt passes them on
        // to NumPy arrays. Both have the colour frame's size whatever the size of the depth image.
        return {Adopt(color, {kColorHeight, kColorWidth, 3}),
                Adopt(aligned, {kColorHeight, kColorWidth})};
    }

    // Depth onto the colour camera's grid with a depth test.
    py::array_t<std::uint16_t> alignDepthToColor(const py::object& depthArg, bool rawColorGrid,
                                                 bool depthCameraValue, float stepFraction,
                                                 float minStepMm) {
        auto depth = CheckDepth(depthArg, "depth", false);
        const int h = static_cast<int>(depth.shape(0));
        const int w = static_cast<int>(depth.shape(1));
        // The options go to each DepthToColor call and are not part of the cached aligner, so
        // calls with different options can share one aligner.
        zebapi::AlignOptions options;
        options.rawColorGrid = rawColorGrid;
        options.depthCameraValue = depthCameraValue;
        options.stepFraction = stepFraction;
        options.minStepMm = minStepMm;
        auto aligned = Empty<std::uint16_t>({kColorHeight, kColorWidth});
        unsigned short* out = aligned.mutable_data();
        {
            Session s(m_config, m_settings);
            // The flip is undone on a copy before the aligner sees the depth, so changing the flip
            // setting does not call for a new aligner.
            std::vector<unsigned short> upright = Upright(depth, s.settings().flip);
            AlignerFor(s, w, h).DepthToColor(upright.data(), w, h, out, options);
        }
        return aligned;
    }

    // Colour onto depth: per depth pixel the colour (BGR) its point sees, and
    // whether the colour camera sees it at all.
    std::pair<py::array_t<std::uint8_t>, py::array_t<bool>> alignColorToDepth(
        const py::object& depthArg, const py::object& colorArg, float stepFraction,
        float minStepMm) {
        auto depth = CheckDepth(depthArg, "depth", false);
        // CheckColor also reports which layout the shape stands for. ColorToDepth needs it to read
        // the bytes, since the pointer alone does not tell BGR from NV12.
        auto [color, layout] = CheckColor(colorArg);
        const int h = static_cast<int>(depth.shape(0));
        const int w = static_cast<int>(depth.shape(1));
        // rawColorGrid and depthCameraValue keep their defaults here, as this method does not
        // offer them.
        zebapi::AlignOptions options;
        options.stepFraction = stepFraction;
        options.minStepMm = minStepMm;
        auto bgr = Empty<std::uint8_t>({h, w, 3});
        auto visible = Empty<bool>({h, w});
        unsigned char* bgrOut = bgr.mutable_data();
        // A NumPy bool takes one byte per element, so the aligner can write its visibility bytes
        // straight into the array.
        auto* visibleOut = reinterpret_cast<unsigned char*>(visible.mutable_data());
        {
            Session s(m_config, m_settings);
            std::vector<unsigned short> upright = Upright(depth, s.settings().flip);
            AlignerFor(s, w, h).ColorToDepth(upright.data(), w, h, color.data(), layout, bgrOut,
                                             visibleOut, options);
        }
        return {bgr, visible};
    }

    // The points of the pixels with a depth that the colour camera sees, and
    // their colours (RGB); with keepHidden the other points with a depth too,
    // coloured black.
    std::pair<py::array_t<float>, py::array_t<std::uint8_t>> coloredCloud(
        const py::object& depthArg, const py::object& nv12Arg, bool keepHidden) {
        auto depth = CheckDepth(depthArg, "depth", false);
        auto nv12 = CheckNv12(nv12Arg);
        const int h = static_cast<int>(depth.shape(0));
        const int w = static_cast<int>(depth.shape(1));
        const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        // These full-size buffers are indexed by depth pixel: pixel i has its point at all[3 * i],
        // its colour at bgr[3 * i] and its flag at visible[i]. That works because the cloud and
        // the colours are computed from the same upright image.
        std::vector<float> all(3 * pixels);
        std::vector<unsigned char> bgr(3 * pixels), visible(pixels);
        std::vector<float> points;
        std::vector<std::uint8_t> colors;
        {
            Session s(m_config, m_settings);
            std::vector<unsigned short> upright = Upright(depth, s.settings().flip);
            // This call is needed even though AlignerFor makes the same one. AlignerFor prepares
            // the frame state only when it builds an aligner, so with a cached one GetCloudPoint
            // would run without a preparation for this frame size.
            s.PrepareFrameState(w, h);
            s.impl().GetCloudPoint(upright.data(), all.data(), w, h);
            AlignerFor(s, w, h).ColorToDepth(upright.data(), w, h, nv12.data(),
                                             zebapi::COLOR_LAYOUT_NV12, bgr.data(), visible.data());
            for (std::size_t i = 0; i < pixels; ++i) {
                // A pixel without a point is dropped in either mode. keepHidden only lets through
                // pixels that have a point but are not visible to the colour camera.
                if (!HasPoint(&all[3 * i]) || !(visible[i] || keepHidden)) continue;
                points.insert(points.end(), &all[3 * i], &all[3 * i] + 3);
                const unsigned char* c = &bgr[3 * i];
                // The aligner writes BGR and the result is RGB, so the bytes (10, 20, 30) are
                // stored as (30, 20, 10).
                colors.insert(colors.end(), {c[2], c[1], c[0]});
            }
        }
        // Both vectors grow by three values per kept point, so one count serves both shapes. It
        // has to be read before the vectors are moved from. An empty cloud gives two (0, 3)
        // arrays.
        const py::ssize_t n = static_cast<py::ssize_t>(colors.size() / 3);
        return {AdoptVector(std::move(points), {n, 3}), AdoptVector(std::move(colors), {n, 3})};
    }

    // Nearest-neighbour resampling through the lens model of the frame
    // size's calibration record: a uint16 image (H, W) or (H, W, 3), or an
    // 8-bit (H, W, 3) image; the depth lens or the colour lens.
    py::array undistort(const py::object& imageArg, const std::optional<std::string>& lensArg) {
        // ensure() gives a null array instead of raising when the argument cannot be converted.
        // Such an input counts as neither bytes nor planar and goes on to the uint16 Readable call
        // below.
        py::array probe = py::array::ensure(imageArg);
        const bool bytes = probe && py::isinstance<py::array_t<std::uint8_t>>(probe);
        // Without a lens argument the number of dimensions decides: a 2-D image uses the depth
        // lens, anything else the colour lens. An unknown lens name is refused here, before the
        // image's shape is looked at.
        const bool depthLens = LensArgument(lensArg, probe && probe.ndim() == 2);
        if (bytes) {
            auto a = Readable<std::uint8_t>(imageArg, "image");
            // An 8-bit image has to have three channels but may use either lens, so lens='depth'
            // is accepted here, while the uint16 branch refuses it for a three-channel image.
            if (a.ndim() != 3 || a.shape(2) != 3) {
                throw py::value_error("image: expected an 8-bit image of shape (H, W, 3), got shape " +
                                      ShapeText(a));
            }
            const int h = static_cast<int>(a.shape(0)), w = static_cast<int>(a.shape(1));
            auto out = Empty<std::uint8_t>({h, w, 3});
            // Both Mats are headers over the arrays' memory with no padding between rows, so no
            // pixels are copied. dst is const only as a header; Undistort writes the pixels it
            // points to.
            const cv::Mat src(h, w, CV_8UC3, const_cast<std::uint8_t*>(a.data()));
            const cv::Mat dst(h, w, CV_8UC3, out.mutable_data());
            {
                Session s(m_config, m_settings);
                s.PrepareFrameState(w, h);
                s.impl().Undistort(src, w, h, dst, depthLens);
            }
            return out;
        }
        auto a = Readable<std::uint16_t>(imageArg, "image");
        const bool planar = a.ndim() == 2;
        // For uint16 the shape and the lens must agree. (H, W) with lens='color' is refused, and
        // so is (H, W, 3) with lens='depth'.
        if (!(planar || (a.ndim() == 3 && a.shape(2) == 3)) || planar != depthLens) {
            throw py::value_error(std::string("image: expected a uint16 image of shape ") +
                                  (depthLens ? "(H, W) for the depth lens" : "(H, W, 3) for the colour lens") +
                                  " or an 8-bit (H, W, 3) image, got shape " + ShapeText(a));
        }
        const int h = static_cast<int>(a.shape(0)), w = static_cast<int>(a.shape(1));
        py::array_t<std::uint16_t> out = planar ? Empty<std::uint16_t>({h, w}) : Empty<std::uint16_t>({h, w, 3});
        unsigned short* dst = out.mutable_data();
        {
            Session s(m_config, m_settings);
            s.PrepareFrameState(w, h);
            s.impl().Undistort(a.data(), w, h, dst, depthLens);
        }
        return out;
    }

    py::array_t<std::uint8_t> falseColor(const py::object& depthArg) {
        // The range set by setDistanceRange is passed on as plain numbers, because FalseColor
        // opens a Session that knows nothing of this camera.
        return FalseColor(depthArg, m_settings.customMin, m_settings.customMax);
    }

    // Shapes, for callers that allocate or check frames themselves.
    py::list rawShapes() const {
        py::list shapes;
        for (const Layout& l : LayoutsOf(m_config.stream)) {
            // Shapes are (planes, rows, columns) of the raw frame, with both sides doubled from
            // the depth size. The dual-frequency stream gives (4, 960, 1280) and (4, 480, 640),
            // the single-frequency one (1, 480, 640).
            shapes.append(py::make_tuple(l.planes, 2 * l.height, 2 * l.width));
        }
        return shapes;
    }

    std::string repr() const {
        return "Camera(device='" + device() + "', stream='" + stream() + "', calibration=" +
               (m_config.calibration ? "<Calibration>" : "None") + ", flip='" + flip() +
               "', post_filter=" + (m_settings.postFilter ? "True" : "False") + ")";
    }

    const Configuration& configuration() const { return m_config; }

private:
    // A point of the cloud stands for a measured depth: its z is the pixel's
    // depth, which is 0 where the library gives no point (no depth, or the
    // border and corners the point cloud leaves out) and 1 for a saturated
    // pixel of the dual-frequency stream.
    bool HasPoint(const float* point) const {
        // The comparison is strict. A z of 1 counts as a point on the single-frequency stream but
        // not on the dual-frequency one, where the smallest accepted whole depth is 2.
        const float floor = m_config.stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? 0.0f : 1.0f;
        return point[2] > floor;
    }

    std::pair<py::array_t<std::uint16_t, py::array::c_style>, Layout> CheckRaw(
        const py::object& raw) const {
        auto a = Readable<std::uint16_t>(raw, "raw");
        const std::vector<Layout> layouts = LayoutsOf(m_config.stream);
        for (const Layout& l : layouts) {
            // A frame may come flat, as a stack of planes or, for a one-plane layout, as a bare
            // 2-D image. The layouts of a stream differ in sample count, so even a flat array
            // matches at most one: 4915200 samples mean 640 x 480 and 1228800 mean 320 x 240.
            const bool flat = a.ndim() == 1 && a.shape(0) == l.samples();
            const bool planes = a.ndim() == 3 && a.shape(0) == l.planes &&
                                a.shape(1) == 2 * l.height && a.shape(2) == 2 * l.width;
            const bool plane = l.planes == 1 && a.ndim() == 2 && a.shape(0) == 2 * l.height &&
                               a.shape(1) == 2 * l.width;
            // Returning the array shares its data and keeps it alive for the caller. The layout is
            // copied, since the list it comes from ends with this method.
            if (flat || planes || plane) return {a, l};
        }
        std::string expected;
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            const Layout& l = layouts[i];
            if (i) expected += " or ";
            expected += ShapeText({l.planes, 2 * l.height, 2 * l.width}) + " (flat: " +
                        std::to_string(l.samples()) + " samples)";
        }
        throw py::value_error("raw: expected a " + StreamText(m_config.stream) +
                              " raw frame of shape " + expected + ", got shape " + ShapeText(a));
    }

    py::array_t<std::uint16_t, py::array::c_style> CheckDepth(const py::object& arg,
                                                              const char* what,
                                                              bool colorSized) const {
        // what is the argument's name as it appears in the error messages.
        auto a = Readable<std::uint16_t>(arg, what);
        std::vector<std::pair<int, int>> sizes;  // (height, width)
        if (m_config.stream == zebapi::STREAM_QVGA_SINGLE_FREQ) {
            sizes = {{240, 320}};
        } else {
            sizes = {{480, 640}, {240, 320}};
        }
        if (colorSized) sizes.push_back({kColorHeight, kColorWidth});
        for (auto [h, w] : sizes) {
            if (a.ndim() == 2 && a.shape(0) == h && a.shape(1) == w) return a;
        }
        std::string expected;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // The separator depends on the position: three sizes read "A, B or C" and two read "A
            // or B".
            if (i) expected += i + 1 == sizes.size() ? " or " : ", ";
            expected += ShapeText({sizes[i].first, sizes[i].second});
        }
        throw py::value_error(std::string(what) + ": expected a depth image of shape " + expected +
                              " for the " + StreamText(m_config.stream) + " stream, got shape " +
                              ShapeText(a));
    }

    static py::array_t<std::uint8_t, py::array::c_style> CheckNv12(const py::object& arg) {
        auto a = Readable<std::uint8_t>(arg, "nv12");
        // Both forms hold the same bytes in the same order, so callers can use data() without
        // knowing which one was passed.
        const bool flat = a.ndim() == 1 && a.shape(0) == kNv12Bytes;
        const bool image = a.ndim() == 2 && a.shape(0) == kNv12Rows && a.shape(1) == kColorWidth;
        if (flat || image) return a;
        throw py::value_error("nv12: expected a 1920 x 1080 NV12 frame of shape (1620, 1920) or " +
                              std::to_string(kNv12Bytes) + " bytes, got shape " + ShapeText(a));
    }

    // MapDepthToRGB on a copy of `depth` in the calibration's orientation
    // (the library releases the image it is given).
    void Register(const py::array_t<std::uint16_t, py::array::c_style>& depth,
                  const py::array_t<std::uint8_t, py::array::c_style>& nv12, int w, int h,
                  unsigned char** color, unsigned short** aligned) {
        const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        // The copy must come from new[] and not from a vector, because its ownership passes to the
        // library during the call.
        auto* given = new unsigned short[pixels];
        std::memcpy(given, depth.data(), pixels * sizeof(unsigned short));
        unsigned short* image = given;
        unsigned char* bgr = nullptr;
        // nv12 is only read by the registration.
        auto* frame = const_cast<unsigned char*>(nv12.data());
        // Opening the Session is inside the try as well, so the copy is also freed when that step
        // fails. The caller's pointers are set only after success and stay null otherwise.
        try {
            Session s(m_config, m_settings);
            ToCalibrationOrientation(image, w, h, s.settings().flip);
            s.PrepareFrameState(w, h);
            int outW = 0, outH = 0;
            // image is both input and output: it goes in as the depth copy and comes back as the
            // aligned image. nv12 has to outlive the call, as frame points into its data.
            s.impl().MapDepthToRGB(&bgr, &image, frame, kColorWidth, kColorHeight, outW, outH);
        } catch (...) {
            // Until the registration succeeds `image` is still the copy; after
            // it, the library has released the copy and `image` is the aligned one.
            delete[] image;
            delete[] bgr;
            throw;
        }
        *color = bgr;
        *aligned = image;
    }
    // A copy of a depth image in the calibration's orientation.
    static std::vector<unsigned short> Upright(
        const py::array_t<std::uint16_t, py::array::c_style>& depth, zebapi::FlipMode flip) {
        const int h = static_cast<int>(depth.shape(0));
        const int w = static_cast<int>(depth.shape(1));
        // Copies all samples in one run, which relies on the array being contiguous, as its
        // c_style type says.
        std::vector<unsigned short> upright(depth.data(), depth.data() + depth.size());
        ToCalibrationOrientation(upright.data(), w, h, flip);
        return upright;
    }

    // The aligner of this camera's configuration for frames of width w: it
    // copies the instance's tables and the calibration record of that frame
    // size once, and stays valid whatever the instance does later.
    const zebapi::Aligner& AlignerFor(Session& s, int w, int h) {
        // Width 320 selects the binned slot and any other width the full one. That suffices
        // because callers check the depth without the colour size, leaving only 320 and 640.
        std::unique_ptr<zebapi::Aligner>& slot = w == 320 ? m_alignerBinned : m_alignerFull;
        // A cached aligner stays right for the life of the camera, because m_config is set only in
        // the constructor. If building fails, the slot stays empty and the next call tries again.
        if (!slot) {
            s.PrepareFrameState(w, h);
            slot = std::make_unique<zebapi::Aligner>(s.impl());
        }
        return *slot;
    }

    static bool LensArgument(const std::optional<std::string>& lens, bool planar) {
        // true stands for the depth lens, so a planar image without a named lens gets that one.
        // Names are compared exactly, including case.
        if (!lens) return planar;
        if (*lens == "depth") return true;
        if (*lens == "color") return false;
        throw py::value_error("lens: expected 'depth' or 'color', got '" + *lens + "'");
    }

    static std::pair<py::array_t<std::uint8_t, py::array::c_style>, zebapi::ColorLayout>
    CheckColor(const py::object& arg) {
        auto a = Readable<std::uint8_t>(arg, "color");
        // The shape alone tells the layouts apart. A flat array is accepted only as NV12; BGR data
        // must have its three dimensions.
        if (a.ndim() == 3 && a.shape(0) == kColorHeight && a.shape(1) == kColorWidth &&
            a.shape(2) == 3) {
            return {a, zebapi::COLOR_LAYOUT_BGR};
        }
        if ((a.ndim() == 2 && a.shape(0) == kNv12Rows && a.shape(1) == kColorWidth) ||
            (a.ndim() == 1 && a.shape(0) == kNv12Bytes)) {
            return {a, zebapi::COLOR_LAYOUT_NV12};
        }
        throw py::value_error("color: expected the undistorted colour image (1080, 1920, 3) BGR "
                              "or the NV12 frame (1620, 1920), got shape " + ShapeText(a));
    }

    static std::optional<Calibration> CalibrationArgument(const py::object& arg) {
        // The order runs from no calibration, through a ready record, to something path-like.
        // Anything else, such as the number 5, raises a TypeError naming its type.
        if (arg.is_none()) return std::nullopt;
        if (py::isinstance<Calibration>(arg)) return arg.cast<Calibration>();
        if (py::isinstance<py::str>(arg) || py::hasattr(arg, "__fspath__")) {
            return ReadCalibration(arg);
        }
        throw py::type_error(
            "calibration: expected None, a path or a zebreconstruction.Calibration, got " +
            py::str(py::type::of(arg)).cast<std::string>());
    }

    // Written only by the constructor. The aligners are built from it once, so code that changes
    // it later would also have to reset both of them.
    Configuration m_config;
    Settings m_settings;
    // Empty until an operation first needs an aligner for that frame size.
    std::unique_ptr<zebapi::Aligner> m_alignerFull, m_alignerBinned;
};

}  // namespace

// Works on a depth image of any height and width, since no camera stream is involved. The Session
// has no configuration, and lo and hi are set on it before the conversion that uses them.
py::array_t<std::uint8_t> FalseColor(const py::object& depthArg, int lo, int hi) {
    auto depth = Readable<std::uint16_t>(depthArg, "depth");
    if (depth.ndim() != 2) {
        throw py::value_error("depth: expected a 2-D depth image (height, width), got shape " +
                              ShapeText(depth));
    }
    const int h = static_cast<int>(depth.shape(0));
    const int w = static_cast<int>(depth.shape(1));
    auto* src = const_cast<unsigned short*>(depth.data());  // only read
    unsigned char* rgb = nullptr;
    {
        Session s;
        s.impl().SetCustomDistanceRange(lo, hi);
        s.impl().Convert2RGB(&rgb, src, w, h);
    }
    return Adopt(rgb, {h, w, 3});
}

void RegisterCamera(py::module_& m) {
    // The step defaults are taken from a default AlignOptions when the module is loaded, so Python
    // and C++ callers start from the same values. Arguments after kw_only() must be named by the
    // caller.
    py::class_<Camera>(m, "Camera")
        .def(py::init<const std::string&, const std::string&, const py::object&>(),
             py::arg("device") = "generic", py::arg("stream") = "dual",
             py::arg("calibration") = py::none())
        .def_property_readonly("device", &Camera::device)
        .def_property_readonly("stream", &Camera::stream)
        .def_property_readonly("calibration", &Camera::calibration)
        .def_property("post_filter", &Camera::postFilter, &Camera::setPostFilter)
        .def_property("flip", &Camera::flip, &Camera::setFlip)
        .def_property("distance_range", &Camera::distanceRange, &Camera::setDistanceRange)
        .def_property("amplitude_threshold", &Camera::amplitudeThreshold,
                      &Camera::setAmplitudeThreshold)
        .def_property_readonly("working_range", &Camera::workingRange)
        .def_property_readonly("raw_shapes", &Camera::rawShapes)
        .def("depth", &Camera::depth, py::arg("raw"))
        .def("ir", &Camera::ir, py::arg("raw"))
        .def("cloud", &Camera::cloud, py::arg("depth"), py::kw_only(), py::arg("valid_only") = false)
        .def("register", &Camera::registerDepth, py::arg("depth"), py::arg("nv12"))
        .def("colored_cloud", &Camera::coloredCloud, py::arg("depth"), py::arg("nv12"),
             py::kw_only(), py::arg("keep_hidden") = false)
        .def("align_depth_to_color", &Camera::alignDepthToColor, py::arg("depth"), py::kw_only(),
             py::arg("raw_color_grid") = false, py::arg("depth_camera_value") = false,
             py::arg("step_fraction") = zebapi::AlignOptions().stepFraction,
             py::arg("min_step_mm") = zebapi::AlignOptions().minStepMm)
        .def("align_color_to_depth", &Camera::alignColorToDepth, py::arg("depth"), py::arg("color"),
             py::kw_only(), py::arg("step_fraction") = zebapi::AlignOptions().stepFraction,
             py::arg("min_step_mm") = zebapi::AlignOptions().minStepMm)
        .def("false_color", &Camera::falseColor, py::arg("depth"))
        .def("undistort", &Camera::undistort, py::arg("image"), py::kw_only(),
             py::arg("lens") = py::none())
        .def("__repr__", &Camera::repr);

    // The same conversion as Camera.false_color, but with the range given per call, 0 to 7500 by
    // default.
    m.def(
        "false_color",
        [](const py::object& depth, std::pair<int, int> range) {
            return FalseColor(depth, range.first, range.second);
        },
        py::arg("depth"), py::arg("range") = std::make_pair(0, 7500));
    // The library chooses the number of entries and reports it in count; each entry is one row of
    // three bytes.
    m.def("color_bar", [] {
        unsigned char* bar = nullptr;
        int count = 0;
        {
            Session s;
            s.impl().GetColorBar(&bar, count);
        }
        return Adopt(bar, {count, 3});
    });
    m.def("algorithm_version", [] {
        std::string version;
        Session s;
        s.impl().GetAlgorithmVersion(version);
        return version;
    });
    m.def("_configuration_count", &ConfigurationCount);
}

}  // namespace zebpy

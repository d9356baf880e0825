// zebrecon register: depth of recorded raw frames registered onto their
// NV12 colour frames, with the undistorted colour image and an overlay, by
// the library's occlusion-aware alignment (--mode aligned, the default) or by
// MapDepthToRGB (--mode map-depth-to-rgb); or the colour frame resampled into the depth
// camera's view with the mask of what the colour camera sees (--to depth);
// all in the calibration's orientation.
#include <algorithm>
#include <cstring>
#include <memory>

#include <opencv2/core.hpp>

#include "commands.h"
#include "outputs.h"
#include "pictures.h"
#include "zebreconstruction/io/orientation.h"
#include "zebreconstruction/io/recording.h"
#include "frame_loop.h"
#include "zebreconstruction/align.h"

namespace zebrecon {
namespace {

using zebio::kColorHeight;
using zebio::kColorWidth;
// These two constants give the frame size that map-depth-to-rgb accepts and also the smallest
// depth buffer ever passed to MapDepthToRGB, so a change here affects both the check and the
// allocation.
constexpr int kRegisterWidth = 640;
constexpr int kRegisterHeight = 480;

// Pairs unique_ptr with delete[], because the buffers it owns here are arrays and the default
// deleter of unique_ptr<T> would call plain delete on them.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

}  // namespace

// Only declares the options; the work happens in the callback, which CLI11 runs while parsing,
// after this function has returned. The option values therefore live in shared_ptrs that the
// callback copies, since plain locals would be gone by then.
void AddRegisterCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    auto color = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "register",
        "Depth registered onto the 1920 x 1080 colour frame (<frame>_registered_depth.png, 16-bit, mm) and the "
        "undistorted colour image (<frame>_color.png); with --to depth, the colour frame in the depth camera's "
        "view (<frame>_color_on_depth.png) and the mask of depth pixels the colour camera sees "
        "(<frame>_color_mask.png, 255 = seen)");
    AddFrameOptions(*command, *options);
    auto overlay = std::make_shared<bool>(false);
    auto outputsList = std::make_shared<std::string>("depth,color");
    command->add_flag("--overlay", *overlay,
                      "Also write <frame>_overlay.png: the registered depth in false colour over the colour image");
    command->add_option("--outputs", *outputsList, "Which images to write: depth, color, overlay (comma-separated)")
        ->capture_default_str();
    command->add_option("--color", *color,
                        "NV12 colour frame (1920 x 1080) for every raw frame, or a directory of <frame>.nv12 "
                        "files; default: <frame>.nv12 beside each raw frame");
    auto mode = std::make_shared<std::string>("aligned");
    auto to = std::make_shared<std::string>("color");
    command->add_option("--mode", *mode,
                        "aligned: nearest surface per colour pixel, the colour camera's depth, pixel-centre "
                        "rounding (any depth frame size); map-depth-to-rgb: MapDepthToRGB, the depth camera's depth "
                        "(640 x 480 dual-frequency frames)")
        ->check(CLI::IsMember({"aligned", "map-depth-to-rgb"}))
        ->capture_default_str();
    command->add_option("--to", *to, "color: depth onto the colour frame; depth: colour onto the depth frame")
        ->check(CLI::IsMember({"color", "depth"}))
        ->capture_default_str();
    command->callback([options, color, overlay, outputsList, mode, to] {
        // A set, so naming overlay in --outputs and passing --overlay as well still gives one
        // file. The default list with --overlay yields depth, color and overlay; --outputs overlay
        // alone writes just the overlay, though both images are still computed for it.
        std::set<std::string> outputs = ParseOutputs(*outputsList, {"depth", "color", "overlay"}, "--outputs");
        if (*overlay) outputs.insert("overlay");
        const bool toDepth = *to == "depth";
        const bool mapped = *mode == "map-depth-to-rgb";
        // Rejected here, before any frame is opened, because neither option's own check can see
        // the other's value.
        if (toDepth && mapped) throw ToolError("--to depth has no map-depth-to-rgb mode: it is the aligned operation only");
        // The three lambdas below capture this scope by reference, which holds because
        // RunFrameCommand is called before the scope ends. Storing the registration for later use
        // would leave them dangling.
        FrameCommand registration;
        registration.name = "register";
        // Lists the paths that the action writes for the same frame. The suffixes and conditions
        // are repeated there, so a new output has to be added in both places.
        registration.outputs = [&](const Frame& frame) {
            if (toDepth) {
                return std::vector<std::string>{OutputPath(*options, frame, "_color_on_depth.png"),
                                                OutputPath(*options, frame, "_color_mask.png")};
            }
            std::vector<std::string> paths;
            if (outputs.count("depth")) paths.push_back(OutputPath(*options, frame, "_registered_depth.png"));
            if (outputs.count("color")) paths.push_back(OutputPath(*options, frame, "_color.png"));
            if (outputs.count("overlay")) paths.push_back(OutputPath(*options, frame, "_overlay.png"));
            return paths;
        };
        registration.check = [&](const Frame& frame) {
            // The mapped mode alone is restricted: a binned dual-frequency frame, 320 pixels wide,
            // is refused here but accepted by the aligned mode.
            if (mapped && (frame.stream == zebapi::STREAM_QVGA_SINGLE_FREQ || frame.layout.width != kRegisterWidth))
                Fail(frame.path, "--mode map-depth-to-rgb needs 640 x 480 dual-frequency frames, this is a " +
                                     std::to_string(frame.layout.width) + " x " +
                                     std::to_string(frame.layout.height) + " " + StreamName(frame.stream) +
                                     "-frequency frame");
            // --color names one file for all frames or a directory of
            // <frame>.nv12 files; by default <frame>.nv12 beside the raw file.
            zebio::CheckColorFrame(zebio::ColorFramePath(frame, *color));
        };
        // Works on its own copy of the depth, so the caller's buffer keeps its orientation and
        // values. The raw samples, the unnamed parameter, are not needed.
        registration.action = [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
            std::vector<unsigned char> nv12;
            zebio::ReadNv12Frame(zebio::ColorFramePath(frame, *color), nv12);
            const int width = frame.layout.width, height = frame.layout.height;
            const std::size_t pixels = static_cast<std::size_t>(width) * height;
            // The registration works in the calibration's orientation.
            std::vector<unsigned short> oriented(depth, depth + pixels);
            zebio::ToCalibrationOrientationInPlace(oriented.data(), width, height, frame.flip);
            if (toDepth) {
                const zebapi::Aligner aligner(Library());
                // OpenCV takes rows before columns. Newly created Mats have no padding between
                // rows, so their data pointers can serve as plain packed images.
                cv::Mat bgr(height, width, CV_8UC3), seen(height, width, CV_8UC1);
                aligner.ColorToDepth(oriented.data(), width, height, nv12.data(), zebapi::COLOR_LAYOUT_NV12,
                                     bgr.data, seen.data);
                WritePngAtomic(OutputPath(*options, frame, "_color_on_depth.png"), bgr);
                // Scales the mask for viewing: 0 stays 0 and 1 becomes 255, and OpenCV saturates
                // anything larger to 255.
                WritePngAtomic(OutputPath(*options, frame, "_color_mask.png"), seen * 255);
                return;
            }
            // MapDepthToRGB releases the depth image it is given and hands
            // back a new one, so it gets its own copy, of the frame the
            // stream implies (a map-depth-to-rgb frame is one); in the aligned mode
            // it gives the undistorted colour image.
            unsigned short* aligned = new unsigned short[std::max<std::size_t>(
                pixels, static_cast<std::size_t>(kRegisterWidth) * kRegisterHeight)]();
            // Copies only the frame's own pixels; the rest of the buffer stays zero from the
            // value-initialising new. A 320 x 240 frame fills 76,800 of the 307,200 samples. The
            // library's depth result is kept only in the mapped mode, where the frame is 640 wide.
            std::memcpy(aligned, oriented.data(), pixels * sizeof(unsigned short));
            unsigned char* colour = nullptr;
            int outWidth = 0, outHeight = 0;
            Library().MapDepthToRGB(&colour, &aligned, nv12.data(), kColorWidth, kColorHeight, outWidth, outHeight);
            // Ownership is taken straight after the call and before the results are checked, so
            // every later way out frees both arrays. A null pointer is fine, as unique_ptr does
            // not call its deleter for one.
            std::unique_ptr<unsigned short, ArrayDeleter<unsigned short>> ownedDepth(aligned);
            std::unique_ptr<unsigned char, ArrayDeleter<unsigned char>> ownedColour(colour);
            // Has to precede DepthToColor, which receives the buffer without its dimensions and so
            // relies on it being a full colour frame.
            if (!colour || !aligned || outWidth != kColorWidth || outHeight != kColorHeight)
                Fail(frame.path, "the library returned no registered images");
            // In the aligned mode the depth from MapDepthToRGB is replaced in the same buffer, and
            // only its colour image is kept.
            if (!mapped) {
                const zebapi::Aligner aligner(Library());
                aligner.DepthToColor(oriented.data(), width, height, aligned);
            }
            // Both Mats are headers over the library's arrays and copy nothing. The owners are
            // declared earlier, so they are destroyed after these headers.
            const cv::Mat registered(outHeight, outWidth, CV_16UC1, aligned);
            const cv::Mat undistorted(outHeight, outWidth, CV_8UC3, colour);
            if (outputs.count("depth"))
                WritePngAtomic(OutputPath(*options, frame, "_registered_depth.png"), registered);
            if (outputs.count("color")) WritePngAtomic(OutputPath(*options, frame, "_color.png"), undistorted);
            if (outputs.count("overlay"))
                WritePngAtomic(OutputPath(*options, frame, "_overlay.png"),
                               RegistrationOverlay(Library(), undistorted, registered));
        };
        RunFrameCommand(*options, registration);
    });
}

}  // namespace zebrecon

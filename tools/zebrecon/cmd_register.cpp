// zebrecon register: depth of recorded raw frames registered onto their
// NV12 colour frames, with the undistorted colour image and an overlay; all
// in the calibration's orientation.
#include <cstring>
#include <filesystem>
#include <memory>

#include <opencv2/core.hpp>

#include "commands.h"
#include "outputs.h"
#include "pictures.h"
#include "zebreconstruction/io/orientation.h"
#include "zebreconstruction/io/recording.h"
#include "frame_loop.h"

namespace zebrecon {
namespace {

constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;
constexpr std::uint64_t kNv12Bytes = static_cast<std::uint64_t>(kColorWidth) * kColorHeight * 3 / 2;
constexpr int kRegisterWidth = 640;
constexpr int kRegisterHeight = 480;

template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

// The colour frame of a raw frame: --color names one file for all frames or
// a directory of <frame>.nv12 files; by default <frame>.nv12 beside the raw file.
std::string ColorFrameFor(const std::string& colorOption, const Frame& frame) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (colorOption.empty()) return (fs::path(frame.path).parent_path() / (frame.stem + ".nv12")).string();
    if (fs::is_directory(colorOption, ec)) return (fs::path(colorOption) / (frame.stem + ".nv12")).string();
    return colorOption;
}

}  // namespace

void AddRegisterCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    auto color = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "register",
        "Depth registered onto the 1920 x 1080 colour frame (<frame>_registered_depth.png, 16-bit, mm) and the "
        "undistorted colour image (<frame>_color.png)");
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
    command->callback([options, color, overlay, outputsList] {
        std::set<std::string> outputs = ParseOutputs(*outputsList, {"depth", "color", "overlay"}, "--outputs");
        if (*overlay) outputs.insert("overlay");
        FrameCommand registration;
        registration.name = "register";
        registration.outputs = [&](const Frame& frame) {
            std::vector<std::string> paths;
            if (outputs.count("depth")) paths.push_back(OutputPath(*options, frame, "_registered_depth.png"));
            if (outputs.count("color")) paths.push_back(OutputPath(*options, frame, "_color.png"));
            if (outputs.count("overlay")) paths.push_back(OutputPath(*options, frame, "_overlay.png"));
            return paths;
        };
        registration.check = [&](const Frame& frame) {
            if (frame.stream == zebapi::STREAM_QVGA_SINGLE_FREQ || frame.layout.width != kRegisterWidth)
                Fail(frame.path, "registration needs 640 x 480 dual-frequency frames, this is a " +
                                     std::to_string(frame.layout.width) + " x " +
                                     std::to_string(frame.layout.height) + " " + StreamName(frame.stream) +
                                     "-frequency frame");
            const std::string nv12 = ColorFrameFor(*color, frame);
            const std::uint64_t bytes = FileSize(nv12);
            if (bytes != kNv12Bytes)
                Fail(nv12, "wrong size for a 1920 x 1080 NV12 colour frame: " + std::to_string(bytes) +
                               " bytes, expected " + std::to_string(kNv12Bytes));
        };
        registration.action = [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
            const std::string nv12Path = ColorFrameFor(*color, frame);
            std::vector<unsigned char> nv12;
            zebio::ReadNv12Frame(nv12Path, nv12);
            // MapDepthToRGB releases the depth image it is given and hands
            // back a new one, so it gets its own copy.
            const std::size_t pixels = static_cast<std::size_t>(frame.layout.width) * frame.layout.height;
            unsigned short* aligned = new unsigned short[pixels];
            std::memcpy(aligned, depth, pixels * sizeof(unsigned short));
            // The registration works in the calibration's orientation.
            zebio::ToCalibrationOrientationInPlace(aligned, frame.layout.width, frame.layout.height, frame.flip);
            unsigned char* colour = nullptr;
            int outWidth = 0, outHeight = 0;
            Library().MapDepthToRGB(&colour, &aligned, nv12.data(), kColorWidth, kColorHeight, outWidth, outHeight);
            std::unique_ptr<unsigned short, ArrayDeleter<unsigned short>> ownedDepth(aligned);
            std::unique_ptr<unsigned char, ArrayDeleter<unsigned char>> ownedColour(colour);
            if (!colour || !aligned || outWidth != kColorWidth || outHeight != kColorHeight)
                Fail(frame.path, "the library returned no registered images");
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

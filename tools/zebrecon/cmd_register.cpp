// zebrecon register: depth of recorded raw frames registered onto their
// NV12 colour frames, with the undistorted colour image: by the library's
// occlusion-aware alignment (--mode aligned, the default) or by
// MapDepthToRGB (--mode spec); or the colour frame resampled into the depth
// camera's view with the mask of what the colour camera sees (--to depth).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include <opencv2/core.hpp>

#include "commands.h"
#include "zebreconstruction/align.h"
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
    auto mode = std::make_shared<std::string>("aligned");
    auto to = std::make_shared<std::string>("color");
    CLI::App* command = app.add_subcommand(
        "register",
        "Depth registered onto the 1920 x 1080 colour frame (<frame>_registered_depth.png, 16-bit, mm) and the "
        "undistorted colour image (<frame>_color.png); with --to depth, the colour frame in the depth camera's "
        "view (<frame>_color_on_depth.png) and the mask of depth pixels the colour camera sees "
        "(<frame>_color_mask.png, 255 = seen)");
    AddFrameOptions(*command, *options);
    command->add_option("--color", *color,
                        "NV12 colour frame (1920 x 1080) for every raw frame, or a directory of <frame>.nv12 "
                        "files; default: <frame>.nv12 beside each raw frame");
    command->add_option("--mode", *mode,
                        "aligned: nearest surface per colour pixel, the colour camera's depth, pixel-centre "
                        "rounding (any depth frame size); spec: MapDepthToRGB, the depth camera's depth "
                        "(640 x 480 dual-frequency frames)")
        ->check(CLI::IsMember({"aligned", "spec"}))
        ->capture_default_str();
    command->add_option("--to", *to, "color: depth onto the colour frame; depth: colour onto the depth frame")
        ->check(CLI::IsMember({"color", "depth"}))
        ->capture_default_str();
    command->callback([options, color, mode, to] {
        CheckOutputDirectory(options->outDir, "--out");
        const bool toDepth = *to == "depth";
        const bool spec = *mode == "spec";
        if (toDepth && spec) throw ToolError("--to depth has no spec mode: it is the aligned operation only");
        const FrameJob job = PrepareFrames(*options);
        FrameCommand registration;
        registration.name = "register";
        registration.outputs = [&](const Frame& frame) {
            if (toDepth) {
                return std::vector<std::string>{OutputPath(*options, frame, "_color_on_depth.png"),
                                                OutputPath(*options, frame, "_color_mask.png")};
            }
            return std::vector<std::string>{OutputPath(*options, frame, "_registered_depth.png"),
                                            OutputPath(*options, frame, "_color.png")};
        };
        registration.check = [&](const Frame& frame) {
            if (spec && (frame.stream == zebapi::STREAM_QVGA_SINGLE_FREQ || frame.layout.width != kRegisterWidth))
                Fail(frame.path, "--mode spec needs 640 x 480 dual-frequency frames, this is a " +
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
            std::vector<unsigned char> nv12 = ReadFileBytes(nv12Path);
            if (nv12.size() != kNv12Bytes) Fail(nv12Path, "file changed size while being read");
            const int width = frame.layout.width, height = frame.layout.height;
            const std::size_t pixels = static_cast<std::size_t>(width) * height;
            if (toDepth) {
                const zebapi::Aligner aligner(Library());
                cv::Mat bgr(height, width, CV_8UC3), seen(height, width, CV_8UC1);
                aligner.ColorToDepth(depth, width, height, nv12.data(), zebapi::COLOR_LAYOUT_NV12, bgr.data,
                                     seen.data);
                WritePngAtomic(OutputPath(*options, frame, "_color_on_depth.png"), bgr);
                WritePngAtomic(OutputPath(*options, frame, "_color_mask.png"), seen * 255);
                return;
            }
            // MapDepthToRGB releases the depth image it is given and hands
            // back a new one, so it gets its own copy; it also gives the
            // undistorted colour image in the aligned mode. It reads the
            // frame the stream implies, which a spec-mode frame is.
            unsigned short* registered = new unsigned short[std::max<std::size_t>(
                pixels, static_cast<std::size_t>(kRegisterWidth) * kRegisterHeight)]();
            std::memcpy(registered, depth, pixels * sizeof(unsigned short));
            unsigned char* colour = nullptr;
            int outWidth = 0, outHeight = 0;
            Library().MapDepthToRGB(&colour, &registered, nv12.data(), kColorWidth, kColorHeight, outWidth,
                                    outHeight);
            std::unique_ptr<unsigned short, ArrayDeleter<unsigned short>> ownedDepth(registered);
            std::unique_ptr<unsigned char, ArrayDeleter<unsigned char>> ownedColour(colour);
            if (!colour || !registered || outWidth != kColorWidth || outHeight != kColorHeight)
                Fail(frame.path, "the library returned no registered images");
            if (!spec) {
                const zebapi::Aligner aligner(Library());
                aligner.DepthToColor(depth, width, height, registered);
            }
            WritePngAtomic(OutputPath(*options, frame, "_registered_depth.png"),
                           cv::Mat(outHeight, outWidth, CV_16UC1, registered));
            WritePngAtomic(OutputPath(*options, frame, "_color.png"), cv::Mat(outHeight, outWidth, CV_8UC3, colour));
        };
        RunFrames(*options, job, registration);
    });
}

}  // namespace zebrecon

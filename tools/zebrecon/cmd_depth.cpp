// zebrecon depth: depth images (16-bit PNG, mm) and infrared images (8-bit
// PNG) of recorded raw frames.
#include <memory>

#include <opencv2/core.hpp>

#include "commands.h"
#include "outputs.h"
#include "zebreconstruction/io/image_files.h"
#include "frame_loop.h"

namespace zebrecon {
namespace {

// The member initialisers are the defaults a user gets, and capture_default_str prints them in the
// help text, so changing one here changes both.
struct DepthOptions {
    std::string format = "png";
    int compression = zebio::kDefaultPngCompression;
    std::string outputs = "depth,ir";
};

}  // namespace

void AddDepthCommand(CLI::App& app) {
    // Shared ownership is needed because CLI11 keeps references to the option fields and runs the
    // callback during parsing, after this function has returned. The callback's by-value captures
    // keep both structs alive.
    auto options = std::make_shared<FrameOptions>();
    auto depthOptions = std::make_shared<DepthOptions>();
    CLI::App* command = app.add_subcommand(
        "depth", "Depth images (<frame>_depth.png, 16-bit, mm) and IR images (<frame>_ir.png) of raw frames, in "
                 "the raw frame's orientation");
    AddFrameOptions(*command, *options);
    command->add_option("--format", depthOptions->format,
                        "File format of both images: png (16-bit for depth), tiff (16-bit) or npy (NumPy)")
        ->capture_default_str();
    command->add_option("--compression", depthOptions->compression, "PNG compression level, 0 (none) to 9")
        ->capture_default_str();
    command->add_option("--outputs", depthOptions->outputs, "Which images to write: depth, ir or depth,ir")
        ->capture_default_str();
    command->callback([options, depthOptions] {
        // The option values are parsed and range-checked before RunFrameCommand, so a bad one ends
        // the command before any frame is handled.
        const zebio::ImageFormat format = zebio::ParseImageFormat(depthOptions->format, "--format");
        if (depthOptions->compression < 0 || depthOptions->compression > 9)
            throw ToolError("--compression", std::to_string(depthOptions->compression) + " is outside 0..9");
        const std::set<std::string> outputs = ParseOutputs(depthOptions->outputs, {"depth", "ir"}, "--outputs");
        const std::string extension = zebio::ExtensionOf(format);
        const int level = depthOptions->compression;
        FrameCommand depth;
        depth.name = "depth";
        // Both lambdas capture this callback's locals by reference, so they are valid only until
        // the callback returns.
        depth.outputs = [&](const Frame& frame) {
            std::vector<std::string> paths;
            // These names have to stay identical to the ones the action below writes.
            if (outputs.count("depth")) paths.push_back(OutputPath(*options, frame, "_depth" + extension));
            if (outputs.count("ir")) paths.push_back(OutputPath(*options, frame, "_ir" + extension));
            return paths;
        };
        depth.action = [&](const Frame& frame, const std::vector<std::uint16_t>& raw, unsigned short* depthImage) {
            const int w = frame.layout.width, h = frame.layout.height;
            // The Mat wraps depthImage without copying it. OpenCV takes rows first, hence h before
            // w.
            if (outputs.count("depth"))
                zebio::WriteImage(OutputPath(*options, frame, "_depth" + extension), cv::Mat(h, w, CV_16UC1, depthImage),
                                  format, level);
            if (!outputs.count("ir")) return;
            // The IR image of the first raw plane; values are 0..255.
            cv::Mat ir(h, w, CV_16UC1);
            // GetIR gets one pointer for the whole image. That works because a newly allocated Mat
            // stores its rows without gaps.
            Library().GetIR(raw.data(), ir.ptr<unsigned short>(), w, h);
            cv::Mat ir8;
            // convertTo saturates instead of wrapping, so a sample of 300 would become 255, not
            // 44.
            ir.convertTo(ir8, CV_8U);
            zebio::WriteImage(OutputPath(*options, frame, "_ir" + extension), ir8, format, level);
        };
        RunFrameCommand(*options, depth);
    });
}

}  // namespace zebrecon

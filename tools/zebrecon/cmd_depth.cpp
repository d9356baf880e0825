// zebrecon depth: depth images (16-bit PNG, mm) and infrared images (8-bit
// PNG) of recorded raw frames.
#include <memory>

#include <opencv2/core.hpp>

#include "commands.h"
#include "frame_loop.h"

namespace zebrecon {

void AddDepthCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    CLI::App* command = app.add_subcommand(
        "depth", "Depth images (<frame>_depth.png, 16-bit, mm) and IR images (<frame>_ir.png) of raw frames");
    AddFrameOptions(*command, *options);
    command->callback([options] {
        FrameCommand depth;
        depth.name = "depth";
        depth.outputs = [&](const Frame& frame) {
            return std::vector<std::string>{OutputPath(*options, frame, "_depth.png"),
                                            OutputPath(*options, frame, "_ir.png")};
        };
        depth.action = [&](const Frame& frame, const std::vector<std::uint16_t>& raw, unsigned short* depthImage) {
            const int w = frame.layout.width, h = frame.layout.height;
            WritePngAtomic(OutputPath(*options, frame, "_depth.png"), cv::Mat(h, w, CV_16UC1, depthImage));
            // The IR image of the first raw plane; values are 0..255.
            cv::Mat ir(h, w, CV_16UC1);
            Library().GetIR(raw.data(), ir.ptr<unsigned short>(), w, h);
            cv::Mat ir8;
            ir.convertTo(ir8, CV_8U);
            WritePngAtomic(OutputPath(*options, frame, "_ir.png"), ir8);
        };
        RunFrameCommand(*options, depth);
    });
}

}  // namespace zebrecon

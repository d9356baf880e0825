// zebrecon cloud: ASCII PLY point clouds of recorded raw frames.
#include <memory>

#include "commands.h"
#include "frame_loop.h"

namespace zebrecon {

void AddCloudCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    CLI::App* command =
        app.add_subcommand("cloud", "Point clouds (<frame>.ply, ASCII PLY, mm) of raw frames");
    AddFrameOptions(*command, *options);
    command->callback([options] {
        FrameCommand cloud;
        cloud.name = "cloud";
        cloud.outputs = [&](const Frame& frame) {
            return std::vector<std::string>{OutputPath(*options, frame, ".ply")};
        };
        cloud.action = [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
            WritePointCloud(OutputPath(*options, frame, ".ply"), depth, frame.layout.width, frame.layout.height);
        };
        RunFrameCommand(*options, cloud);
    });
}

}  // namespace zebrecon

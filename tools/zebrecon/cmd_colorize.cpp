// zebrecon colorize: false-colour pictures with a legend in metres of
// recorded raw frames.
#include <memory>

#include "commands.h"
#include "frame_loop.h"
#include "pictures.h"

namespace zebrecon {

void AddColorizeCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    auto range = std::make_shared<std::vector<int>>();
    CLI::App* command = app.add_subcommand(
        "colorize", "False-colour depth pictures with a legend (<frame>_falsecolor.png) of raw frames");
    AddFrameOptions(*command, *options);
    command->add_option("--range", *range, "Distance range of the colours in mm, MIN MAX (default 0 7500)")
        ->expected(2);
    command->callback([options, range] {
        if (!range->empty() && (*range)[0] >= (*range)[1])
            throw ToolError("--range: the minimum must be below the maximum");
        const FrameJob job = PrepareFrames(*options);
        if (!range->empty()) Library().SetCustomDistanceRange((*range)[0], (*range)[1]);
        RunFrames(*options, job, "colorize",
                  [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
                      WritePngAtomic(OutputPath(*options, frame, "_falsecolor.png"),
                                     FalseColourWithLegend(Library(), depth, frame.layout.width,
                                                           frame.layout.height));
                  });
    });
}

}  // namespace zebrecon

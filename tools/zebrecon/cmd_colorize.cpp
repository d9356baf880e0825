// zebrecon colorize: false-colour pictures with a legend in metres of
// recorded raw frames.
#include <memory>

#include "commands.h"
#include "frame_loop.h"
#include "pictures.h"
#include "zebreconstruction/io/false_colour.h"
#include "zebreconstruction/io/image_files.h"

namespace zebrecon {

void AddColorizeCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    auto range = std::make_shared<std::vector<int>>();
    CLI::App* command = app.add_subcommand(
        "colorize", "False-colour depth pictures with a legend (<frame>_falsecolor.png) of raw frames");
    AddFrameOptions(*command, *options);
    command->add_option("--range", *range, "Distance range of the colours in mm, MIN MAX (default 0 7500)")
        ->expected(2);
    auto legend = std::make_shared<std::string>("beside");
    command->add_option("--legend", *legend,
                        "beside (the legend right of the picture), separate (<frame>_legend.png, so that the "
                        "picture is pixel-aligned with the depth) or none")
        ->capture_default_str();
    command->callback([options, range, legend] {
        if (*legend != "beside" && *legend != "separate" && *legend != "none")
            throw ToolError("--legend", "unknown choice '" + *legend + "' (expected beside, separate, none)");
        if (!range->empty() && (*range)[0] >= (*range)[1])
            throw ToolError("--range: the minimum must be below the maximum");
        const FrameJob job = PrepareFrames(*options);
        if (!range->empty()) Library().SetCustomDistanceRange((*range)[0], (*range)[1]);
        RunFrames(*options, job, "colorize",
                  [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
                      const cv::Mat image(frame.layout.height, frame.layout.width, CV_16UC1, depth);
                      const std::string path = OutputPath(*options, frame, "_falsecolor.png");
                      if (*legend == "beside") {
                          zebio::WritePicture(path, zebio::FalseColourWithLegend(Library(), image));
                          return;
                      }
                      zebio::WritePicture(path, zebio::FalseColour(Library(), image));
                      if (*legend == "separate")
                          zebio::WritePicture(OutputPath(*options, frame, "_legend.png"),
                                              zebio::FalseColourLegend(Library(), image.rows));
                  });
    });
}

}  // namespace zebrecon

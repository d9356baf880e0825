// zebrecon colorize: false-colour pictures with a legend in metres of
// recorded raw frames.
#include <limits>
#include <memory>

#include "commands.h"
#include "frame_loop.h"
#include "pictures.h"

namespace zebrecon {
namespace {

// Depth images hold unsigned 16-bit millimetres.
constexpr long long kLargestDepthMm = std::numeric_limits<unsigned short>::max();

// An empty vector means that --range was not given. Otherwise it holds two values, which the
// option's expected(2) ensures, so range[1] exists.
void CheckRange(const std::vector<long long>& range) {
    if (range.empty()) return;
    const std::string flag = "--range " + std::to_string(range[0]) + " " + std::to_string(range[1]);
    // The values are read as long long so that -5 or 70000 arrives intact and gets its own
    // message. Once past these checks they lie within 0 to 65535 and the later casts to int lose
    // nothing.
    if (range[0] < 0 || range[1] < 0) throw ToolError(flag + ": distances cannot be negative");
    if (range[0] > kLargestDepthMm || range[1] > kLargestDepthMm)
        throw ToolError(flag + ": depth images hold at most " + std::to_string(kLargestDepthMm) + " mm");
    // Equal ends are refused too: 500 500 would leave no span to spread the colours over.
    if (range[0] >= range[1]) throw ToolError(flag + ": the minimum must be below the maximum");
}

}  // namespace

void AddColorizeCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    auto range = std::make_shared<std::vector<long long>>();
    CLI::App* command = app.add_subcommand(
        "colorize", "False-colour depth pictures with a legend (<frame>_falsecolor.png) of raw frames");
    AddFrameOptions(*command, *options);
    // Exactly two numbers are taken; arguments that follow them are not read as further values of
    // the range.
    command->add_option("--range", *range,
                        "Distance range of the colours in mm, MIN MAX, 0 <= MIN < MAX <= 65535 (default 0 7500)")
        ->expected(2)
        ->allow_extra_args(false);
    auto legend = std::make_shared<std::string>("beside");
    command->add_option("--legend", *legend,
                        "beside (the legend right of the picture), separate (<frame>_legend.png, so that the "
                        "picture is pixel-aligned with the depth) or none")
        ->capture_default_str();
    command->callback([options, range, legend] {
        if (*legend != "beside" && *legend != "separate" && *legend != "none")
            throw ToolError("--legend", "unknown choice '" + *legend + "' (expected beside, separate, none)");
        CheckRange(*range);
        // Set once, before the loop, on the library object that draws each picture, so all frames
        // share one scale and their colours can be compared. Without --range the library keeps its
        // own.
        if (!range->empty())
            Library().SetCustomDistanceRange(static_cast<int>((*range)[0]), static_cast<int>((*range)[1]));
        FrameCommand colorize;
        colorize.name = "colorize";
        // Has to name the same files as the action writes, under the same legend choice; change
        // the two together.
        colorize.outputs = [&](const Frame& frame) {
            std::vector<std::string> paths{OutputPath(*options, frame, "_falsecolor.png")};
            if (*legend == "separate") paths.push_back(OutputPath(*options, frame, "_legend.png"));
            return paths;
        };
        colorize.action = [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
            const int w = frame.layout.width, h = frame.layout.height;
            // The legend is drawn in every mode and cut off afterwards. The first w columns are
            // the picture and the rest is the legend: were the result 800 columns wide for a 640
            // pixel frame, the legend would be the last 160.
            const cv::Mat beside = FalseColourWithLegend(Library(), depth, w, h);
            if (*legend == "beside") {
                WritePngAtomic(OutputPath(*options, frame, "_falsecolor.png"), beside);
                return;
            }
            // The picture alone is pixel-aligned with the depth image.
            WritePngAtomic(OutputPath(*options, frame, "_falsecolor.png"), beside(cv::Rect(0, 0, w, h)).clone());
            // With none the legend part is simply dropped.
            if (*legend == "separate")
                WritePngAtomic(OutputPath(*options, frame, "_legend.png"),
                               beside(cv::Rect(w, 0, beside.cols - w, h)).clone());
        };
        RunFrameCommand(*options, colorize);
    });
}

}  // namespace zebrecon

// zebrecon register in its modes: the occlusion-aware alignment by default
// (any depth frame size), MapDepthToRGB by --mode map-depth-to-rgb, and colour onto the
// depth frame with its mask by --to depth; the combination that does not
// exist is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"

namespace {

using zebtest::ListDir;
using zebtest::RunTool;
using zebtest::ScratchDir;
using zebtest::ToolResult;

// One row is one simulate run followed by one register run. `files` has to be in sorted order,
// because it is compared with ListDir's sorted result, and its first name also decides which
// checks the images get.
struct ModeCase {
    const char* name;
    std::vector<std::string> simulate;  // extra simulate arguments
    std::vector<std::string> flags;     // register flags
    std::vector<std::string> files;     // outputs of frame_0000
    int width, height;                  // of the first output
};

// Onto colour, the expected size is the colour frame's 1920 x 1080, even from a binned recording.
// Onto depth it follows the depth frame: 640 x 480 by default, 320 x 240 for the single-frequency
// stream.
const ModeCase kModes[] = {
    {"AlignedOntoColour", {}, {}, {"frame_0000_color.png", "frame_0000_registered_depth.png"}, 1920, 1080},
    {"MapDepthToRgbOntoColour", {}, {"--mode", "map-depth-to-rgb"}, {"frame_0000_color.png", "frame_0000_registered_depth.png"}, 1920, 1080},
    {"AlignedBinnedOntoColour", {"--binned"}, {"--mode", "aligned"},
     {"frame_0000_color.png", "frame_0000_registered_depth.png"}, 1920, 1080},
    {"ColourOntoDepth", {}, {"--to", "depth"}, {"frame_0000_color_mask.png", "frame_0000_color_on_depth.png"}, 640, 480},
    {"ColourOntoSingleFrequencyDepth", {"--stream", "single", "--scene", "wall", "--wall-distance", "2000"},
     {"--to", "depth"}, {"frame_0000_color_mask.png", "frame_0000_color_on_depth.png"}, 320, 240},
};

class RegisterModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RegisterModes, WritesTheOutputsOfTheMode) {
    const ModeCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> simulate = {"simulate", "--out", dir / "rec"};
    simulate.insert(simulate.end(), c.simulate.begin(), c.simulate.end());
    // Stops here on failure, since register would then fail for want of a recording and hide the
    // real cause.
    ASSERT_EQ(RunTool(simulate).exitCode, 0);
    std::vector<std::string> args = {"register", dir / "rec", "-c", dir / "rec/calib.yaml", "-o", dir / "out"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ToolResult r = RunTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares the whole listing, hidden entries included, so an extra or leftover file fails as
    // well as a missing one.
    ASSERT_EQ(ListDir(dir / "out"), c.files);
    // IMREAD_UNCHANGED keeps the stored depth and channels; the default would turn each image into
    // 8-bit BGR and defeat the type checks below.
    const cv::Mat first = cv::imread(dir / ("out/" + c.files[0]), cv::IMREAD_UNCHANGED);
    const cv::Mat second = cv::imread(dir / ("out/" + c.files[1]), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(first.size(), cv::Size(c.width, c.height));
    EXPECT_EQ(second.size(), first.size());
    if (c.files[0] == "frame_0000_color_mask.png") {
        // 255 where the colour camera sees the point, and colour exactly there.
        ASSERT_EQ(first.type(), CV_8UC1);
        ASSERT_EQ(second.type(), CV_8UC3);
        // Bad pixels are counted and checked once after the loops, so a broken image gives one
        // failure instead of one per pixel.
        int seen = 0, wrong = 0;
        for (int y = 0; y < first.rows; ++y) {
            for (int x = 0; x < first.cols; ++x) {
                const int m = first.at<unsigned char>(y, x);
                const cv::Vec3b px = second.at<cv::Vec3b>(y, x);
                seen += m == 255;
                if (m != 0 && m != 255) ++wrong;
                // The OR is zero only if all three channels are. A black pixel under a 255 mask is
                // allowed, since the scene itself may be black there.
                if (m == 0 && (px[0] | px[1] | px[2]) != 0) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        // More than a third of the pixels must be seen: over 102400 of the 307200 in a 640 x 480
        // frame.
        EXPECT_GT(seen, static_cast<int>(first.total() / 3));
    } else {
        ASSERT_EQ(second.type(), CV_16UC1);
        // At least some depth must land on the colour grid: more than 622080 of its 2073600
        // pixels.
        EXPECT_GT(cv::countNonZero(second), static_cast<int>(second.total() * 3 / 10));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RegisterModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// The two modes of one frame differ (the stored depth is another camera's),
// and colour onto depth has no map-depth-to-rgb mode.
TEST(RegisterModes, AlignedDiffersFromSpecAndSpecHasNoColourOntoDepth) {
    ScratchDir dir;
    ASSERT_EQ(RunTool({"simulate", "--out", dir / "rec"}).exitCode, 0);
    // Both runs read the same recording, and the mode's name doubles as the output directory,
    // which keeps their files apart.
    for (const char* mode : {"aligned", "map-depth-to-rgb"}) {
        ASSERT_EQ(RunTool({"register", dir / "rec", "-c", dir / "rec/calib.yaml", "-o", dir / mode, "--mode", mode})
                      .exitCode,
                  0);
    }
    const cv::Mat aligned = cv::imread(dir / "aligned/frame_0000_registered_depth.png", cv::IMREAD_UNCHANGED);
    const cv::Mat mapped = cv::imread(dir / "map-depth-to-rgb/frame_0000_registered_depth.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(aligned.size(), mapped.size());
    // The comparison yields a mask with 255 where the images differ; more than 207360 of the
    // 2073600 pixels must. It needs equal sizes, hence the assertion before it.
    EXPECT_GT(cv::countNonZero(aligned != mapped), static_cast<int>(aligned.total() / 10));
    const ToolResult r = RunTool({"register", dir / "rec", "-c", dir / "rec/calib.yaml", "-o", dir / "x", "--mode",
                                  "map-depth-to-rgb", "--to", "depth"});
    EXPECT_NE(r.exitCode, 0);
    // The exit code alone could come from some other failure, so the message must also name the
    // refused option.
    EXPECT_NE(r.err.find("--to depth"), std::string::npos) << r.err;
    const ToolResult bad = RunTool({"register", dir / "rec", "--mode", "best"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("best"), std::string::npos) << bad.err;
}

}  // namespace

// End-to-end runs of zebrecon: the demo, and simulated recordings processed
// by the recorded-frame subcommands. The results are read back from the
// files and checked against the scene's true depth, independently of what
// the tool prints.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"

namespace {

using zebtest::ListDir;
using zebtest::RunTool;
using zebtest::RunToolAndSignal;
using zebtest::RunToolOnTerminal;
using zebtest::ScratchDir;
using zebtest::ToolResult;

// The depth issue's bound on every valid pixel.
constexpr double kDepthBoundMm = 2.0;

// `valid` counts the pixels that were compared and `outside` those of them beyond kDepthBoundMm.
// `worst` is the largest error of all compared pixels, even when it is within the bound, and
// `firstOutside` stays empty when none is beyond it.
struct DepthCheck {
    std::size_t pixels = 0, valid = 0, outside = 0;
    double worst = 0;
    std::string firstOutside;
};

// Compares a 16-bit depth PNG with the float truth; 0 (no depth) and 1
// (saturated) are not depths.
DepthCheck CheckDepth(const std::string& depthPng, const std::string& truthTiff) {
    const cv::Mat depth = cv::imread(depthPng, cv::IMREAD_UNCHANGED);
    const cv::Mat truth = cv::imread(truthTiff, cv::IMREAD_UNCHANGED);
    DepthCheck check;
    EXPECT_EQ(depth.type(), CV_16UC1) << depthPng;
    EXPECT_EQ(truth.type(), CV_32FC1) << truthTiff;
    // at<> does not convert, so reading a picture of another type through it would give wrong
    // values or run past the row. Unreadable files stop here as well, since an empty matrix does
    // not have the expected type.
    if (depth.size() != truth.size() || depth.type() != CV_16UC1 || truth.type() != CV_32FC1) {
        ADD_FAILURE() << "sizes differ: " << depthPng;
        // The result still holds its zeros, so the caller's check on the number of pixels fails
        // too.
        return check;
    }
    check.pixels = depth.total();
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            const int d = depth.at<unsigned short>(r, c);
            if (d <= 1) continue;
            // Raw samples 188 and 190 carry the sensor temperature, not light:
            // the depth of pixels 94 and 95 of row 0 (computed in the
            // single-frequency stream only) means nothing.
            if (r == 0 && (c == 94 || c == 95)) continue;
            // Counted only after the exceptions above, so pixels without a usable depth count
            // neither as valid nor as wrong.
            ++check.valid;
            const double e = std::fabs(d - truth.at<float>(r, c));
            check.worst = std::max(check.worst, e);
            // The right side runs only for an error beyond the bound, and the count before the
            // increment is 0 just once, so every such pixel is counted but only the first is
            // described. A depth of 2003 against a truth of 2000.5 is 2.5 mm off and counts.
            if (e > kDepthBoundMm && check.outside++ == 0)
                check.firstOutside = "row " + std::to_string(r) + " col " + std::to_string(c) + ": " +
                                     std::to_string(d) + " vs " + std::to_string(truth.at<float>(r, c));
        }
    return check;
}

// The vertex lines of an ASCII PLY file after its header.
std::vector<std::string> PlyVertices(const std::string& path, std::size_t& declared) {
    // A missing file leaves `line` empty, so the check for "ply" reports it.
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "ply");
    // Reset first, so a header without a vertex count gives 0 and not the caller's old value.
    declared = 0;
    while (std::getline(file, line)) {
        const std::string key = "element vertex ";
        const auto at = line.find(key);
        if (at != std::string::npos) declared = std::stoul(line.substr(at + key.size()));
        // Stopping here leaves the stream at the first vertex line.
        if (line.find("end_header") != std::string::npos) break;
    }
    // Every remaining line is taken as a vertex. Callers compare their number with the declared
    // one, so a file cut short is noticed.
    std::vector<std::string> vertices;
    while (std::getline(file, line)) vertices.push_back(line);
    return vertices;
}

bool NoHiddenFiles(const std::string& dir) {
    for (const std::string& name : ListDir(dir))
        if (name[0] == '.') return false;
    return true;
}

// The demo runs once and all tests of the suite read its files and its printed text. Each test
// first asserts the exit code, so a failed demo shows its own error message instead of a series of
// missing files.
class Demo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        // Only stored here; judging the result is left to the tests.
        result = RunTool({"demo", "--out", *dir / "demo"});
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::string Out(const std::string& name) { return *dir / ("demo/" + name); }
    static std::unique_ptr<ScratchDir> dir;
    static ToolResult result;
};
std::unique_ptr<ScratchDir> Demo::dir;
ToolResult Demo::result;

TEST_F(Demo, RunsAndReportsShareErrorAndTimes) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Only the labels are looked for, since the times beside them differ from run to run.
    for (const char* text : {"valid pixels:", "median", "99th percentile", "SetType", "Init", "CalculateDepth",
                             "GetIR", "Convert2RGB", "GetCloudPoint", "SavePointCloud", "MapDepthToRGB", " ms"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    EXPECT_TRUE(NoHiddenFiles(*dir / "demo"));
}

TEST_F(Demo, DepthIsWithinTwoMillimetresOfTheSceneOnEveryValidPixel) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const DepthCheck check = CheckDepth(Out("depth.png"), Out("truth_depth.tiff"));
    EXPECT_EQ(check.pixels, 640u * 480u);
    // At least 291,840 of the 307,200 pixels must be exceeded, so a picture with few but accurate
    // depths does not pass. Multiplying before dividing keeps the integer result exact.
    EXPECT_GT(check.valid, check.pixels * 95 / 100);
    EXPECT_EQ(check.outside, 0u) << check.firstOutside << ", worst " << check.worst << " mm";
    // The scene spans 0.5 m to 6 m.
    const cv::Mat truth = cv::imread(Out("truth_depth.tiff"), cv::IMREAD_UNCHANGED);
    // The limits leave some room around 500 mm and 6000 mm. They make sure that the error bound
    // above was tested over the near and the far end and not on a narrow band of distances.
    double lo = 0, hi = 0;
    cv::minMaxLoc(truth, &lo, &hi);
    EXPECT_GE(lo, 450.0);
    EXPECT_LT(lo, 600.0);
    EXPECT_GT(hi, 5700.0);
    EXPECT_LE(hi, 6100.0);
}

TEST_F(Demo, WritesEveryPictureAtItsSize) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Depth pictures hold one 16-bit channel, the infrared picture one 8-bit channel, and colour
    // pictures three 8-bit channels.
    const struct {
        const char* name;
        int width, height, type;
    } pictures[] = {
        {"depth.png", 640, 480, CV_16UC1},
        {"ir.png", 640, 480, CV_8UC1},
        {"registered_depth.png", 1920, 1080, CV_16UC1},
        {"color_undistorted.png", 1920, 1080, CV_8UC3},
        {"color_input.png", 1920, 1080, CV_8UC3},
        {"registration_overlay.png", 1920, 1080, CV_8UC3},
        {"aligned_depth.png", 1920, 1080, CV_16UC1},
        {"aligned_overlay.png", 1920, 1080, CV_8UC3},
    };
    for (const auto& p : pictures) {
        // A missing file gives an empty matrix with 0 columns and rows, so the size checks report
        // it by name.
        const cv::Mat image = cv::imread(Out(p.name), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(image.cols, p.width) << p.name;
        EXPECT_EQ(image.rows, p.height) << p.name;
        EXPECT_EQ(image.type(), p.type) << p.name;
    }
    // The false-colour picture carries its legend beside the depth image.
    const cv::Mat falseColour = cv::imread(Out("depth_falsecolor.png"), cv::IMREAD_UNCHANGED);
    // The height stays that of the depth image and only the width grows, because the legend stands
    // at its side.
    EXPECT_EQ(falseColour.rows, 480);
    EXPECT_GT(falseColour.cols, 640);
    EXPECT_EQ(falseColour.type(), CV_8UC3);
    const cv::Mat montage = cv::imread(Out("montage.png"), cv::IMREAD_UNCHANGED);
    // Just lower limits, 1800 by 1200 pixels, so the exact layout of the montage may change.
    EXPECT_GT(montage.cols, 3 * 600);
    EXPECT_GT(montage.rows, 3 * 400);
    // The infrared image shows the scene, not a flat level.
    cv::Scalar mean, sd;
    cv::meanStdDev(cv::imread(Out("ir.png"), cv::IMREAD_UNCHANGED), mean, sd);
    // A flat picture has a standard deviation of 0, and a mean close to 255 would mean that nearly
    // everything is saturated.
    EXPECT_GT(sd[0], 5.0);
    EXPECT_LT(mean[0], 250.0);
}

TEST_F(Demo, RegisteredDepthLiesInTheSceneRange) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const cv::Mat registered = cv::imread(Out("registered_depth.png"), cv::IMREAD_UNCHANGED);
    // The type must be certain before the pixels are read as unsigned short below.
    ASSERT_EQ(registered.type(), CV_16UC1);
    std::size_t withDepth = 0, outOfRange = 0;
    for (int r = 0; r < registered.rows; ++r)
        for (int c = 0; c < registered.cols; ++c) {
            const int d = registered.at<unsigned short>(r, c);
            // Only 0 is passed over here. A 1, the mark for saturation in the depth picture, would
            // count as out of range, so it must not reach the registered depth.
            if (d == 0) continue;
            ++withDepth;
            // The scene runs from 500 to 6000 mm; the limits are a little wider on both sides.
            if (d < 450 || d > 6100) ++outOfRange;
        }
    // The depth camera's view covers a large part of the wider colour view.
    EXPECT_GT(withDepth, registered.total() * 3 / 10);
    // Even one pixel outside fails, which would catch depths mixed up or blended with the empty
    // background while being moved into the colour view.
    EXPECT_EQ(outOfRange, 0u);
}

TEST_F(Demo, PointCloudHoldsOnePointPerPixelWithTheDepthAsZ) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::size_t declared = 0;
    const std::vector<std::string> vertices = PlyVertices(Out("cloud.ply"), declared);
    EXPECT_EQ(declared, 640u * 480u);
    // The lines actually present are asserted apart from the declared number, because the vertices
    // are picked by index below.
    ASSERT_EQ(vertices.size(), 640u * 480u);
    const cv::Mat depth = cv::imread(Out("depth.png"), cv::IMREAD_UNCHANGED);
    // Pixels well inside the frame are kept; their z is the depth (mm).
    for (const cv::Point p : {cv::Point(320, 240), cv::Point(100, 300), cv::Point(500, 120)}) {
        std::istringstream line(vertices[static_cast<std::size_t>(p.y) * 640 + p.x]);
        long x = 0, y = 0, z = 0;
        line >> x >> y >> z;
        // Columns 310 to 330 are left out of the sign check that follows, so it does not depend on
        // where exactly the principal point lies: column 500 must give a positive x, column 100 a
        // negative one, and column 320 is checked for its depth alone.
        EXPECT_EQ(z, depth.at<unsigned short>(p)) << p;
        // x grows with the column away from the principal point.
        if (p.x > 330) {
            EXPECT_GT(x, 0) << p;
        } else if (p.x < 310) {
            EXPECT_LT(x, 0) << p;
        }
    }
    // The first two rows are always written as zeros.
    for (std::size_t i = 0; i < 2 * 640; i += 97) EXPECT_EQ(vertices[i], "0 0 0") << i;
}

// A simulated recording, processed by depth, checked against its truth.
struct RecordingCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::vector<std::string> simulate;  // extra simulate arguments
    // The expected size of the depth picture, which depends on the stream and on binning.
    int width, height;
};

// Each row sets the stream and varies another condition: temperature, binning, flip, device model
// or scene. Full dual-frequency frames give 640 by 480 pixels, binned and single-frequency ones
// 320 by 240.
const RecordingCase kRecordings[] = {
    {"DualFrequency", {"--stream", "dual", "--temperature", "41.5", "--temperature-step", "3"}, 640, 480},
    {"DualFrequencyBinned", {"--stream", "dual", "--binned", "--temperature", "30"}, 320, 240},
    {"DualFrequencyFlipped", {"--stream", "dual", "--flip", "horizontal"}, 640, 480},
    {"DualFrequencyModel4", {"--stream", "dual", "--device", "model4"}, 640, 480},
    {"SingleFrequencyWall",
     {"--stream", "single", "--scene", "wall", "--wall-distance", "2000", "--temperature", "45"}, 320, 240},
};

// Holds no shared state: every case simulates its own recording in its own directory.
class Recording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(Recording, DepthOfEveryFrameIsWithinTwoMillimetres) {
    const RecordingCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> simulate = {"simulate", "--out", dir / "rec", "--frames", "2"};
    // The arguments of the case follow the common ones, so a row lists only what sets it apart.
    simulate.insert(simulate.end(), c.simulate.begin(), c.simulate.end());
    const ToolResult sim = RunTool(simulate);
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    // The stream and device come from the sidecar the simulator wrote.
    const ToolResult depth =
        RunTool({"depth", dir / "rec", "--calib", dir / "rec/calib.yaml", "--no-filter", "--out", dir / "out"});
    ASSERT_EQ(depth.exitCode, 0) << depth.err;
    EXPECT_NE(depth.out.find("depth: 2 frames in"), std::string::npos) << depth.out;
    EXPECT_NE(depth.out.find("fps)"), std::string::npos) << depth.out;
    for (const char* frame : {"frame_0000", "frame_0001"}) {
        SCOPED_TRACE(frame);
        // Both frames are compared with the one truth file of the recording, because the scene
        // stays the same and only conditions such as the temperature change from frame to frame.
        const DepthCheck check = CheckDepth(dir / ("out/" + std::string(frame) + "_depth.png"),
                                            dir / "rec/truth_depth.tiff");
        EXPECT_EQ(check.pixels, static_cast<std::size_t>(c.width) * c.height);
        // Nine tenths must have a depth: more than 276,480 pixels at full size and more than
        // 69,120 at 320 by 240.
        EXPECT_GT(check.valid, check.pixels * 9 / 10);
        EXPECT_EQ(check.outside, 0u) << check.firstOutside << ", worst " << check.worst << " mm";
        const cv::Mat ir = cv::imread(dir / ("out/" + std::string(frame) + "_ir.png"), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(ir.cols, c.width);
        EXPECT_EQ(ir.type(), CV_8UC1);
    }
    EXPECT_TRUE(NoHiddenFiles(dir / "out"));
}

// The last argument replaces the running number in the test's name with the name of the case, so a
// failure reads as Streams/Recording, the test, then DualFrequencyBinned, for example.
INSTANTIATE_TEST_SUITE_P(Streams, Recording, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

// One recording with the simulator's default settings is made for the suite. The tests only read
// it and write their results to directories of their own.
class SimulatedRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        // Without --frames the simulator writes a single frame, which the file lists and the "1/1"
        // expected below rely on.
        const ToolResult r = RunTool({"simulate", "--out", *dir / "rec"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::unique_ptr<ScratchDir> dir;
};
std::unique_ptr<ScratchDir> SimulatedRecording::dir;

TEST_F(SimulatedRecording, SimulateWritesFramesColourCalibrationSidecarAndTruth) {
    EXPECT_EQ(ListDir(*dir / "rec"), (std::vector<std::string>{"calib.yaml", "frame_0000.nv12", "frame_0000.raw",
                                                                "stream.yaml", "timestamps.csv", "truth_depth.tiff"}));
    EXPECT_EQ(std::filesystem::file_size(*dir / "rec/frame_0000.raw"), 4u * 1280 * 960 * 2);
    // NV12 stores one byte of brightness per pixel and half a byte of colour, so 1920 by 1080
    // pixels take 3,110,400 bytes.
    EXPECT_EQ(std::filesystem::file_size(*dir / "rec/frame_0000.nv12"), 1920u * 1080 * 3 / 2);
    // The written calibration must also be accepted by the tool's own check.
    EXPECT_EQ(RunTool({"calib", "--check", *dir / "rec/calib.yaml"}).exitCode, 0);
}

TEST_F(SimulatedRecording, CloudWritesOnePlyPerFrame) {
    ScratchDir out;
    const ToolResult r = RunTool({"cloud", *dir / "rec/frame_0000.raw", "-c", *dir / "rec/calib.yaml", "-o", out.path(),
                                  "--format", "save-point-cloud"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{"frame_0000.ply"});
    std::size_t declared = 0;
    // PlyVertices sets `declared` through its reference, so it has to run in a statement before
    // the one that reads it.
    EXPECT_EQ(PlyVertices(out / "frame_0000.ply", declared).size(), 640u * 480u);
    EXPECT_EQ(declared, 640u * 480u);
}

TEST_F(SimulatedRecording, RegisterFindsTheColourFrameBesideTheRawFrame) {
    ScratchDir out;
    // No colour file is named: the command has to find frame_0000.nv12 through the name of the raw
    // frame.
    const ToolResult r = RunTool({"register", *dir / "rec", "-c", *dir / "rec/calib.yaml", "-o", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListDir(out.path()),
              (std::vector<std::string>{"frame_0000_color.png", "frame_0000_registered_depth.png"}));
    const cv::Mat registered = cv::imread(out / "frame_0000_registered_depth.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(registered.size(), cv::Size(1920, 1080));
    EXPECT_GT(cv::countNonZero(registered), static_cast<int>(registered.total() * 3 / 10));
    const cv::Mat colour = cv::imread(out / "frame_0000_color.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(colour.size(), cv::Size(1920, 1080));
    EXPECT_EQ(colour.type(), CV_8UC3);
}

TEST_F(SimulatedRecording, ColorizeUsesTheGivenRange) {
    ScratchDir out;
    // The two runs differ only in the far end of the range, so any difference in the pictures
    // comes from it.
    const ToolResult narrow = RunTool({"colorize", *dir / "rec", "--range", "500", "1000", "-o", out / "narrow"});
    const ToolResult wide = RunTool({"colorize", *dir / "rec", "--range", "500", "9000", "-o", out / "wide"});
    ASSERT_EQ(narrow.exitCode, 0) << narrow.err;
    ASSERT_EQ(wide.exitCode, 0) << wide.err;
    const cv::Mat a = cv::imread(out / "narrow/frame_0000_falsecolor.png", cv::IMREAD_UNCHANGED);
    const cv::Mat b = cv::imread(out / "wide/frame_0000_falsecolor.png", cv::IMREAD_UNCHANGED);
    // The range changes the colours but not the layout, and the same pixel is read from both
    // pictures below.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.rows, 480);
    EXPECT_GT(a.cols, 640);
    // Nearly everything lies beyond 1 m: dark blue (B 128, G 0, R 0) in the narrow range.
    const cv::Vec3b farBlue(128, 0, 0);
    // at<> takes the row first, so this is row 100, column 320. Its depth lies beyond 1000 mm and
    // gets the colour of the far end; with a range up to 9000 mm the same depth falls inside and
    // gets another colour.
    EXPECT_EQ(a.at<cv::Vec3b>(100, 320), farBlue);
    EXPECT_NE(b.at<cv::Vec3b>(100, 320), farBlue);
}

TEST_F(SimulatedRecording, DrawsAProgressBarOnlyOnATerminalAndReportsTheFrameRate) {
    ScratchDir out;
    const ToolResult terminal = RunToolOnTerminal({"depth", *dir / "rec", "-o", out / "a"});
    if (terminal.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
    EXPECT_NE(terminal.err.find("depth ["), std::string::npos) << terminal.err;
    // The mark directly before the bracket shows that the bar was full when the last frame was
    // done.
    EXPECT_NE(terminal.err.find("#] 1/1"), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.out.find("depth: 1 frame in"), std::string::npos) << terminal.out;
    const ToolResult piped = RunTool({"depth", *dir / "rec", "-o", out / "b"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // Standard error is empty when it is not a terminal, so a log file does not fill up with
    // redrawn bars.
    EXPECT_EQ(piped.err, "");
    EXPECT_NE(piped.out.find("fps)"), std::string::npos) << piped.out;
}

TEST(Interrupted, StoppingTheToolLeavesOnlyWholeFiles) {
    // Stopped while it writes frames: whatever it wrote is whole, and no
    // temporary file is left.
    for (const int delayMs : {900}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::to_string(delayMs) + " ms, signal " + std::to_string(signal));
            ScratchDir dir;
            const int status = RunToolAndSignal({"simulate", "--out", dir.path(), "--frames", "30"}, delayMs, signal);
            // 130 for SIGINT and 143 for SIGTERM.
            EXPECT_EQ(status, 128 + signal);
            EXPECT_TRUE(NoHiddenFiles(dir.path()));
            for (const std::string& name : ListDir(dir.path())) {
                // A frame has a fixed size, so a file cut off in the middle of a write shows in
                // its length. The other files have no fixed size and are not checked here.
                const auto size = std::filesystem::file_size(dir / name);
                const std::string extension = std::filesystem::path(name).extension().string();
                if (extension == ".raw") {
                    EXPECT_EQ(size, 4u * 1280 * 960 * 2) << name;
                } else if (extension == ".nv12") {
                    EXPECT_EQ(size, 1920u * 1080 * 3 / 2) << name;
                }
            }
        }
    }
}

TEST_F(SimulatedRecording, AnOutputThatCannotBeWrittenLeavesNoPartialFile) {
    ScratchDir out;
    // A directory cannot be replaced by a file, so the infrared picture fails only at its last
    // step, when a temporary file could be left.
    std::filesystem::create_directory(out / "frame_0000_ir.png");  // the name is taken
    const ToolResult r = RunTool({"depth", *dir / "rec", "-o", out.path()});
    // Without --keep-going a single failed frame is enough for a non-zero exit.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(out / "frame_0000_ir.png: cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(NoHiddenFiles(out.path())) << "a temporary file was left behind";
}

}  // namespace

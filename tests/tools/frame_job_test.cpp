// Which stream, camera model and orientation a recorded frame is read
// with: a flag beats the frame's own sidecar, which beats the directory's
// sidecar, which beats the calibration file; the model defaults to generic.
#include <gtest/gtest.h>

#include <string>

#include "calib_yaml.h"
#include "frames.h"
#include "tool_runner.h"

namespace {

using zebtest::ScratchDir;

constexpr std::size_t kDualFrameBytes = 4ull * 1280 * 960 * 2;
constexpr std::size_t kSingleFrameBytes = 640ull * 480 * 2;

class FrameJob : public ::testing::Test {
protected:
    void SetUp() override {
        zebtest::WriteBytes(dir / "own.raw", std::string(kSingleFrameBytes, '\0'));
        zebtest::WriteBytes(dir / "own.raw.yaml", "stream: single\nflip: both\n");
        zebtest::WriteBytes(dir / "shared.raw", std::string(kDualFrameBytes, '\0'));
        zebtest::WriteBytes(dir / "stream.yaml", "stream: dual\ndevice: model1\nflip: vertical\n");
        zebrecon::CalibrationSet set;
        set.device = zebapi::DEVICE_MODEL_4;
        set.stream = zebapi::STREAM_VGA_DUAL_FREQ;
        zebrecon::WriteCalibrationFile(dir / "calib.yaml", set);
        std::filesystem::create_directory(dir / "bare");
        zebtest::WriteBytes(dir / "bare/f.raw", std::string(kDualFrameBytes, '\0'));
    }
    const zebrecon::Frame& Only(const zebrecon::FrameJob& job) {
        EXPECT_EQ(job.frames.size(), 1u);
        return job.frames.front();
    }
    ScratchDir dir;
};

TEST_F(FrameJob, SidecarsGiveStreamModelAndFlip) {
    zebrecon::FrameOptions options;
    options.inputs = {dir.path()};
    const zebrecon::FrameJob job = zebrecon::PrepareFrames(options);
    ASSERT_EQ(job.frames.size(), 2u);
    const zebrecon::Frame& own = job.frames[0];  // own.raw: its own sidecar wins over stream.yaml
    EXPECT_EQ(own.stem, "own");
    EXPECT_EQ(own.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(own.device, zebapi::DEVICE_MODEL_GENERIC);  // not in its own sidecar: the default
    EXPECT_EQ(own.flip, zebapi::FLIP_BOTH);
    EXPECT_EQ(own.layout.width, 320);
    EXPECT_EQ(own.layout.planes, 1);
    const zebrecon::Frame& shared = job.frames[1];
    EXPECT_EQ(shared.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_EQ(shared.device, zebapi::DEVICE_MODEL_1);
    EXPECT_EQ(shared.flip, zebapi::FLIP_VERTICAL);
    EXPECT_EQ(shared.layout.width, 640);
    EXPECT_FALSE(job.calibration);
}

TEST_F(FrameJob, FlagsBeatSidecars) {
    zebrecon::FrameOptions options;
    options.inputs = {dir / "shared.raw"};
    options.device = "model4";
    options.flip = "none";
    const zebrecon::FrameJob job = zebrecon::PrepareFrames(options);
    const zebrecon::Frame& frame = Only(job);
    EXPECT_EQ(frame.device, zebapi::DEVICE_MODEL_4);
    EXPECT_EQ(frame.flip, zebapi::FLIP_NONE);
    EXPECT_EQ(frame.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    // A stream flag that contradicts the file size is refused, naming the file.
    options.stream = "single";
    try {
        zebrecon::PrepareFrames(options);
        FAIL() << "a dual-frequency frame was read as single-frequency";
    } catch (const zebrecon::ToolError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(dir / "shared.raw: wrong size", 0), 0u) << e.what();
    }
}

TEST_F(FrameJob, TheCalibrationFileComesAfterFlagsAndSidecars) {
    zebrecon::FrameOptions options;
    options.inputs = {dir / "bare"};
    options.calibPath = dir / "calib.yaml";
    const zebrecon::FrameJob job = zebrecon::PrepareFrames(options);
    const zebrecon::Frame& frame = Only(job);
    EXPECT_EQ(frame.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_EQ(frame.device, zebapi::DEVICE_MODEL_4);
    EXPECT_TRUE(job.calibration);
    // Without any source of the stream the frame cannot be read.
    options.calibPath.clear();
    EXPECT_THROW(zebrecon::PrepareFrames(options), zebrecon::ToolError);
    options.stream = "dual";
    EXPECT_EQ(Only(zebrecon::PrepareFrames(options)).device, zebapi::DEVICE_MODEL_GENERIC);
}

}  // namespace

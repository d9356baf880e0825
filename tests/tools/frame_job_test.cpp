// Which frames a run processes and how each is read: a flag beats the
// frame's own sidecar, which beats the directory's sidecar, which beats the
// calibration file; the model defaults to generic. A calibration made for
// another stream or camera model is refused; calib.yaml beside the frames
// is used without --calib.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calib_yaml.h"
#include "frames.h"
#include "tool_runner.h"

namespace {

using zebtest::ScratchDir;

// 9830400 bytes for a frame of the dual-frequency stream. The width of 1280 here is twice the
// layout width of 640 that the tests expect.
constexpr std::size_t kDualFrameBytes = 4ull * 1280 * 960 * 2;
// 614400 bytes, again with twice the expected layout width, 320. As the two sizes differ, a frame
// read as the wrong stream is refused for its size.
constexpr std::size_t kSingleFrameBytes = 640ull * 480 * 2;

// Builds a small tree of inputs anew for each test, so tests may add files freely. It shares its
// name with the tool's own type, which is why the tests write zebrecon::FrameJob in full.
class FrameJob : public ::testing::Test {
protected:
    void SetUp() override {
        // The frames are all zeros because these tests look at sizes and settings, not at pixels.
        zebtest::WriteBytes(dir / "own.raw", std::string(kSingleFrameBytes, '\0'));
        // Gives no device on purpose, so a test can see whether the one in stream.yaml is taken
        // instead.
        zebtest::WriteBytes(dir / "own.raw.yaml", "stream: single\nflip: both\n");
        zebtest::WriteBytes(dir / "shared.raw", std::string(kDualFrameBytes, '\0'));
        zebtest::WriteBytes(dir / "stream.yaml", "stream: dual\ndevice: model1\nflip: vertical\n");
        zebrecon::CalibrationSet set;
        // Differs from the model1 in stream.yaml, so the resulting model tells which source it
        // came from.
        set.device = zebapi::DEVICE_MODEL_4;
        set.stream = zebapi::STREAM_VGA_DUAL_FREQ;
        std::filesystem::create_directory(dir / "cal");
        zebrecon::WriteCalibrationFile(dir / "cal/calib.yaml", set);
        // A frame with neither a sidecar nor a calibration beside it, for the cases where a flag
        // or a named file must supply everything.
        std::filesystem::create_directory(dir / "bare");
        zebtest::WriteBytes(dir / "bare/f.raw", std::string(kDualFrameBytes, '\0'));
    }
    // Returns a reference into the job, so the job must outlive it. A temporary job is fine only
    // if the field is read in the same expression. The size check is not fatal because gtest's
    // ASSERT macros need a function that returns void.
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
    // Two frames, although bare/f.raw lies below this directory: subdirectories are not searched.
    ASSERT_EQ(job.frames.size(), 2u);
    const zebrecon::Frame& own = job.frames[0];  // own.raw: its own sidecar wins over stream.yaml
    EXPECT_EQ(own.stem, "own");
    EXPECT_EQ(own.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    // The frame's own sidecar replaces the directory's as a whole. The two are not merged key by
    // key, or this would be model1.
    EXPECT_EQ(own.device, zebapi::DEVICE_MODEL_GENERIC);  // not in its own sidecar: the default
    EXPECT_EQ(own.flip, zebapi::FLIP_BOTH);
    EXPECT_EQ(own.layout.width, 320);
    EXPECT_EQ(own.layout.planes, 1);
    const zebrecon::Frame& shared = job.frames[1];
    EXPECT_EQ(shared.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_EQ(shared.device, zebapi::DEVICE_MODEL_1);
    EXPECT_EQ(shared.flip, zebapi::FLIP_VERTICAL);
    EXPECT_EQ(shared.layout.width, 640);
    // The calibration in the cal subdirectory is not beside these frames, so it is not picked up.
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
    // Precedence is settled for each setting separately: no flag gives the stream, so it still
    // comes from stream.yaml.
    EXPECT_EQ(frame.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    // A stream flag that contradicts the file size is refused, naming the file.
    options.stream = "single";
    // The file has 9830400 bytes where the single-frequency stream needs 614400. The exception is
    // caught by hand because its text is checked too.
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
    options.calibPath = dir / "cal/calib.yaml";
    const zebrecon::FrameJob job = zebrecon::PrepareFrames(options);
    const zebrecon::Frame& frame = Only(job);
    EXPECT_EQ(frame.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    // With no flag or sidecar, both the stream and the model come from the calibration.
    EXPECT_EQ(frame.device, zebapi::DEVICE_MODEL_4);
    EXPECT_TRUE(job.calibration);
    // Without any source of the stream the frame cannot be read.
    options.calibPath.clear();
    EXPECT_THROW(zebrecon::PrepareFrames(options), zebrecon::ToolError);
    options.stream = "dual";
    // The stream must be known, but the model may be missing, and then it is generic.
    EXPECT_EQ(Only(zebrecon::PrepareFrames(options)).device, zebapi::DEVICE_MODEL_GENERIC);
}

// Turns the outcome into text so that accepted and refused cases can be compared alike. Exceptions
// other than ToolError pass through and fail the test.
std::string Message(const zebrecon::FrameOptions& options) {
    try {
        zebrecon::PrepareFrames(options);
    } catch (const zebrecon::ToolError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST_F(FrameJob, ACalibrationOfAnotherCameraModelIsRefusedLikeOneOfAnotherStream) {
    // cal/calib.yaml is for model4 and the dual-frequency stream.
    const struct {
        const char* name;
        const char* input;
        const char* device;  // --device, "" for none
        const char* message;  // "" when accepted
    } cases[] = {
        {"FlagOfAnotherModel", "shared.raw", "generic",
         "calibration for the model4 camera model, but " },
        {"SidecarOfAnotherModel", "shared.raw", "", "is a model1 frame (from "},
        {"FlagOfTheSameModel", "shared.raw", "model4", ""},
        {"ModelFromTheCalibration", "bare", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zebrecon::FrameOptions options;
        options.inputs = {dir / c.input};
        options.device = c.device;
        options.calibPath = dir / "cal/calib.yaml";
        // With the stream given by flag, the calibration has only the model left to supply.
        if (!options.inputs[0].empty() && std::string(c.input) == "bare") options.stream = "dual";
        const std::string message = Message(options);
        if (*c.message) {
            // The complaint must start with the calibration's path. The path of the input comes
            // later in the text.
            EXPECT_EQ(message.rfind(dir / "cal/calib.yaml: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "(accepted)");
        }
    }
    zebrecon::FrameOptions options;
    options.inputs = {dir / "shared.raw"};
    options.calibPath = dir / "cal/calib.yaml";
    // The model that clashes was read from stream.yaml, so the message has to point there and not
    // only to the frame.
    EXPECT_NE(Message(options).find(dir / "stream.yaml"), std::string::npos) << "the sidecar is named";
}

TEST_F(FrameJob, TheCalibrationBesideTheFramesIsUsedWithoutTheFlag) {
    std::filesystem::create_directories(dir / "rec2");
    zebtest::WriteBytes(dir / "cal/a.raw", std::string(kDualFrameBytes, '\0'));
    zebtest::WriteBytes(dir / "rec2/b.raw", std::string(kDualFrameBytes, '\0'));
    zebrecon::FrameOptions options;
    options.stream = "dual";
    options.inputs = {dir / "cal"};
    zebrecon::FrameJob job = zebrecon::PrepareFrames(options);
    EXPECT_TRUE(job.calibration);
    // Tells a calibration found beside the frames from one given by flag. Further down it is false
    // although a calibration is in use.
    EXPECT_TRUE(job.calibrationFound);
    EXPECT_EQ(job.calibrationPath, dir / "cal/calib.yaml");
    EXPECT_EQ(Only(job).device, zebapi::DEVICE_MODEL_4);  // from the calibration found
    // One that does not fit says where it came from.
    options.device = "model1";
    EXPECT_NE(Message(options).find("(found beside the frames; choose another with --calib)"), std::string::npos)
        << Message(options);
    // The model1 flag would also clash with the generic calibration that follows.
    options.device.clear();
    // The flag wins over the file beside the frames.
    zebrecon::CalibrationSet other;
    other.device = zebapi::DEVICE_MODEL_GENERIC;
    zebrecon::WriteCalibrationFile(dir / "other.yaml", other);
    options.calibPath = dir / "other.yaml";
    job = zebrecon::PrepareFrames(options);
    EXPECT_FALSE(job.calibrationFound);
    EXPECT_EQ(Only(job).device, zebapi::DEVICE_MODEL_GENERIC);
    // Frames with and without a calibration beside them, or with two
    // different ones, need the flag.
    options.calibPath.clear();
    // A run uses a single calibration, so a frame without one beside it is not silently given the
    // other directory's.
    options.inputs = {dir / "cal", dir / "rec2"};
    EXPECT_NE(Message(options).find("has no calib.yaml beside it"), std::string::npos) << Message(options);
    // Now both directories have a file, but one is for model4 and the other for the generic model.
    zebrecon::WriteCalibrationFile(dir / "rec2/calib.yaml", other);
    EXPECT_NE(Message(options).find("different calibration files"), std::string::npos) << Message(options);
    // None anywhere: the built-in defaults.
    options.inputs = {dir / "bare"};
    job = zebrecon::PrepareFrames(options);
    EXPECT_FALSE(job.calibration);
    EXPECT_TRUE(job.calibrationPath.empty());
}

TEST_F(FrameJob, InputsAreListedInOrderOnceEachAndSelectedByRange) {
    std::filesystem::create_directories(dir / "rec");
    for (const char* name : {"f0", "f1", "f2", "f3", "f4"})
        zebtest::WriteBytes(dir / ("rec/" + std::string(name) + ".raw"), std::string(kSingleFrameBytes, '\0'));
    const auto stems = [](const zebrecon::FrameJob& job) {
        std::vector<std::string> names;
        for (const zebrecon::Frame& frame : job.frames) names.push_back(frame.stem + "@" + std::to_string(frame.position));
        // Writes a frame as its stem and position, such as f3@0, so that one comparison covers
        // both order and numbering.
        return names;
    };
    zebrecon::FrameOptions options;
    options.stream = "single";
    options.inputs = {dir / "rec/f3.raw", dir / "rec", dir / "rec/f[01].raw"};
    // f3 is named first and keeps position 0. The directory then adds the other four in order
    // without repeating it, and the pattern adds nothing new.
    EXPECT_EQ(stems(zebrecon::PrepareFrames(options)),
              (std::vector<std::string>{"f3@0", "f0@1", "f1@2", "f2@3", "f4@4"}));
    options.inputs = {dir / "rec/f*.raw"};
    options.frames = "1:3";
    // The end of a range is included, so 1:3 gives three frames. Positions are those in the whole
    // list, not counted afresh after the selection.
    EXPECT_EQ(stems(zebrecon::PrepareFrames(options)), (std::vector<std::string>{"f1@1", "f2@2", "f3@3"}));
    options.frames = "::2";
    // The third part is the step: from the first frame to the last by twos gives 0, 2 and 4.
    EXPECT_EQ(stems(zebrecon::PrepareFrames(options)), (std::vector<std::string>{"f0@0", "f2@2", "f4@4"}));
    // Starts beyond the last position, 4. An empty selection is an error, not a run with nothing
    // to do.
    options.frames = "7:";
    EXPECT_NE(Message(options).find("selects no frame: the inputs hold 5 frames (0..4)"), std::string::npos)
        << Message(options);
    options.frames.clear();
    options.inputs = {dir / "rec/g*.raw"};
    EXPECT_EQ(Message(options), dir / "rec/g*.raw: no file matches this pattern");
    // Two frames of one name from two directories would write the same outputs.
    zebtest::WriteBytes(dir / "bare/f0.raw", std::string(kSingleFrameBytes, '\0'));
    options.inputs = {dir / "rec/f0.raw", dir / "bare/f0.raw"};
    EXPECT_NE(Message(options).find("has the same name as " + dir / "rec/f0.raw"), std::string::npos)
        << Message(options);
}

TEST_F(FrameJob, KeepGoingListsBadFramesInsteadOfStopping) {
    // 100 bytes fit neither stream, so this frame is bad whatever the settings.
    zebtest::WriteBytes(dir / "bare/short.raw", std::string(100, '\0'));
    zebrecon::FrameOptions options;
    options.stream = "dual";
    options.inputs = {dir / "bare"};
    // Without keepGoing one bad frame refuses the whole run, the good one included.
    EXPECT_NE(Message(options).find("short.raw: wrong size"), std::string::npos);
    options.keepGoing = true;
    const zebrecon::FrameJob job = zebrecon::PrepareFrames(options);
    EXPECT_EQ(Only(job).stem, "f");
    // The bad frame is moved to a list of its own with its path and the reason, and does not count
    // among the frames to process.
    ASSERT_EQ(job.rejected.size(), 1u);
    EXPECT_EQ(job.rejected[0].path, dir / "bare/short.raw");
    EXPECT_NE(job.rejected[0].reason.find("wrong size"), std::string::npos);
}

}  // namespace

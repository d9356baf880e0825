// The zebrecon command line, run as a subprocess: help for every
// subcommand, the calibration templates, and bad input, which must give a
// one-line error naming the file, a non-zero exit and no output file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calib_yaml.h"
#include "tool_runner.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebtest::ListDir;
using zebtest::RunTool;
using zebtest::ScratchDir;
using zebtest::ToolResult;

// The product is 9830400 bytes, the length the tool accepts for a dual-stream frame. The same file
// offered as a single stream must be refused against an expected 614400 bytes.
constexpr std::size_t kDualFrameBytes = 4ull * 1280 * 960 * 2;
// This comes to 2457600 bytes, a quarter of the full size. The register case built on it expects a
// complaint about 640 x 480, not about a wrong size.
constexpr std::size_t kBinnedFrameBytes = 4ull * 640 * 480 * 2;
// NV12 stores one luma byte per pixel and half as many chroma bytes: 2073600 + 1036800 = 3110400.
// Multiplying before dividing keeps the result exact.
constexpr std::size_t kNv12Bytes = 1920ull * 1080 * 3 / 2;

TEST(Cli, EverySubcommandHasHelp) {
    for (const char* command : {"demo", "simulate", "depth", "cloud", "register", "colorize", "calib"}) {
        const ToolResult r = RunTool({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
        // The usage line must carry the subcommand's own name, so printing the top-level help for
        // every command would fail here. It is looked for on standard output, not among the
        // errors.
        EXPECT_NE(r.out.find(std::string("Usage: zebrecon ") + command), std::string::npos) << r.out;
    }
    const ToolResult top = RunTool({"--help"});
    EXPECT_EQ(top.exitCode, 0);
    for (const char* command : {"demo", "simulate", "depth", "cloud", "register", "colorize", "calib"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
}

// Only a non-zero status is asked for here; the exact status and wording of such errors are pinned
// by the table of bad cases further down.
TEST(Cli, UsageErrorsExitNonZero) {
    EXPECT_NE(RunTool({}).exitCode, 0);
    EXPECT_NE(RunTool({"transmogrify"}).exitCode, 0);
    EXPECT_NE(RunTool({"depth"}).exitCode, 0);  // no input
    EXPECT_NE(RunTool({"calib"}).exitCode, 0);  // nothing to do
}

// The comparison is bitwise, so it is stricter than comparing numbers: 0.0 and -0.0 differ. A
// value that went through the YAML text must come back with the very same bits.
bool SameRecordBytes(const zebapi::CameraCalibrationParam& a, const zebapi::CameraCalibrationParam& b) {
    // Every member but the label is plain data; compare each by its bytes.
    if (a.label != b.label) return false;
    zebapi::CameraCalibrationParam x = a, y = b;
    x.label.clear();
    y.label.clear();
    // Copies the half-open byte range from..to into a string, whose == compares length and content
    // and does not stop at zero bytes.
    const auto bytes = [](const zebapi::CameraCalibrationParam& r, std::size_t from, std::size_t to) {
        return std::string(reinterpret_cast<const char*>(&r) + from, to - from);
    };
    // The label is taken to end where depthIntrinsics starts, and everything between the two
    // offsets is skipped. A member added between them would drop out of the comparison unnoticed,
    // and one that owns memory could not be compared this way at all.
    const std::size_t labelEnd = offsetof(zebapi::CameraCalibrationParam, depthIntrinsics);
    const std::size_t labelStart = offsetof(zebapi::CameraCalibrationParam, label);
    return bytes(x, 0, labelStart) == bytes(y, 0, labelStart) &&
           bytes(x, labelEnd, sizeof x) == bytes(y, labelEnd, sizeof y);
}

// The defaults are reached by two routes, the file the tool writes and the state SetType gives the
// library, and must agree for each listed pair of camera and stream.
TEST(Cli, CalibDefaultWritesTheLibrarysBuiltInDefaults) {
    const struct {
        const char* device;
        const char* stream;
        zebapi::DeviceType deviceType;
        zebapi::StreamType streamType;
    } cases[] = {
        {"model1", "single", zebapi::DEVICE_MODEL_1, zebapi::STREAM_QVGA_SINGLE_FREQ},
        {"model1", "dual", zebapi::DEVICE_MODEL_1, zebapi::STREAM_VGA_DUAL_FREQ},
        {"model4", "single", zebapi::DEVICE_MODEL_4, zebapi::STREAM_QVGA_SINGLE_FREQ},
        {"model4", "dual", zebapi::DEVICE_MODEL_4, zebapi::STREAM_VGA_DUAL_FREQ},
        {"generic", "dual", zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ},
    };
    ScratchDir dir;
    // The cast reaches the implementation's calibration records. One instance serves all the
    // cases, so SetType has to run before each comparison.
    auto& lib = *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.stream);
        // Each case gets a file of its own, because model4_dual.yaml is read once more after the
        // loop.
        const std::string path = dir / (std::string(c.device) + "_" + c.stream + ".yaml");
        const ToolResult r = RunTool({"calib", "--default", "--device", c.device, "--stream", c.stream, "-o", path});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const zebrecon::CalibrationSet file = zebrecon::ReadCalibrationFile(path);
        lib.SetType(c.deviceType, c.streamType);
        EXPECT_TRUE(SameRecordBytes(file.full, lib.m_calibFull));
        EXPECT_TRUE(SameRecordBytes(file.binned, lib.m_calibBinned));
        // Both optionals must be filled before they are dereferenced below; a file that did not
        // record its camera and stream ends the test here.
        ASSERT_TRUE(file.device && file.stream);
        EXPECT_EQ(*file.device, c.deviceType);
        EXPECT_EQ(*file.stream, c.streamType);
    }
    // Written to standard output with "-o -", the same text.
    const ToolResult toStdout = RunTool({"calib", "--default", "--device", "model4", "--stream", "dual", "-o", "-"});
    EXPECT_EQ(toStdout.exitCode, 0);
    // The whole of standard output is compared, so a progress note or notice printed there beside
    // the YAML would fail.
    EXPECT_EQ(toStdout.out, zebtest::ReadText(dir / "model4_dual.yaml"));
}

TEST(Cli, CalibCheckAcceptsTheDemoCalibrationAndRefusesABrokenOne) {
    ScratchDir dir;
    ASSERT_EQ(RunTool({"calib", "--demo", "-o", dir / "demo.yaml"}).exitCode, 0);
    const ToolResult good = RunTool({"calib", "--check", dir / "demo.yaml"});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_NE(good.out.find("valid calibration"), std::string::npos);
    // Passing --check does not show which calibration was written, so the file is read back and
    // its values are examined.
    const zebrecon::CalibrationSet demo = zebrecon::ReadCalibrationFile(dir / "demo.yaml");
    EXPECT_NE(demo.full.colorIntrinsics.fx, 0.0f);  // a real colour lens, not the built-in fallback
    EXPECT_EQ(demo.full.depthIntrinsics.width, 640);
    // The binned record describes images of half the width, 320 against 640.
    EXPECT_EQ(demo.binned.depthIntrinsics.width, 320);
}

// A directory holding inputs for the bad-input cases, and an output
// directory that must stay empty.
class BadInput : public ::testing::Test {
protected:
    // The inputs are only read: one set serves every case.
    static void SetUpTestSuite() {
        // Googletest runs this once per suite, so the parameterised cases and the plain BadInput
        // tests each build a set of inputs for themselves.
        inDir = std::make_unique<ScratchDir>();
        const ScratchDir& in = *inDir;
        // At 1000 bytes the file is far shorter than a frame of either stream.
        zebtest::WriteBytes(in / "short.raw", std::string(1000, '\0'));
        zebtest::WriteBytes(in / "frame.raw", std::string(kDualFrameBytes, '\0'));
        zebtest::WriteBytes(in / "binned.raw", std::string(kBinnedFrameBytes, '\0'));
        std::filesystem::create_directories(in / "empty");
        std::filesystem::create_directories(in / "mixed");
        zebtest::WriteBytes(in / "mixed/a.raw", std::string(kDualFrameBytes, '\0'));
        // Two bytes short, beside a frame of the right size: the error has to single out b.raw
        // rather than blame the directory.
        zebtest::WriteBytes(in / "mixed/b.raw", std::string(kDualFrameBytes - 2, '\0'));
        std::filesystem::create_directories(in / "nostream");
        // The frame has a valid size but no stream.yaml beside it, so without --stream nothing
        // tells the tool which stream it is.
        zebtest::WriteBytes(in / "nostream/a.raw", std::string(kDualFrameBytes, '\0'));
        std::filesystem::create_directories(in / "badside");
        zebtest::WriteBytes(in / "badside/a.raw", std::string(kDualFrameBytes, '\0'));
        zebtest::WriteBytes(in / "badside/stream.yaml", "stream: triple\n");
        zebtest::WriteBytes(in / "small.nv12", std::string(kNv12Bytes - 1, '\0'));
        // The header lines are in order and only 'binned' is wrong, a number where a map is
        // expected, so the error must come from that field.
        zebtest::WriteBytes(in / "calib_bad.yaml", "format: zebrecon-calibration\nversion: 1\nbinned: 3\n");
        zebtest::WriteBytes(in / "file", "x");
        // The tool writes these two calibrations itself. They are refused later only because they
        // belong to another stream or camera model than the one asked for.
        ASSERT_EQ(RunTool({"calib", "--default", "--stream", "single", "-o", in / "calib_single.yaml"}).exitCode, 0);
        ASSERT_EQ(RunTool({"calib", "--default", "--device", "model4", "--stream", "dual", "-o",
                           in / "calib_model4.yaml"})
                      .exitCode,
                  0);
    }
    // Dropped here rather than left to the destruction of statics at program exit.
    static void TearDownTestSuite() { inDir.reset(); }
    static std::unique_ptr<ScratchDir> inDir;
    // Bound while the fixture is constructed, which happens after SetUpTestSuite, so the pointer
    // is already set. Creating the fixture without that step would dereference null.
    const ScratchDir& in = *inDir;
    // Unlike the inputs, this directory is new for each test, so a file left by one case cannot
    // fail another.
    ScratchDir out;
};
std::unique_ptr<ScratchDir> BadInput::inDir;

// One command line and the error it must give. The name becomes part of the test's name, so it has
// to be unique and made of letters, digits or underscores.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "IN/" and "OUT" are replaced by the directories
    const char* file;               // the file the message must name, relative to IN
    const char* message;
};

// Most rows spoil one thing in an otherwise usable command, so that the expected message can have
// one cause. The ranges sit on the edges: 3000 to 3000 is empty because the minimum must be below
// the maximum, and 2147483647 is the largest 32-bit int, yet above the 65535 mm a depth image can
// hold. With a single input, the frame range "1:" starts one past the only frame, 0.
const BadCase kBadCases[] = {
    {"DepthWrongSize", {"depth", "IN/short.raw", "--stream", "dual", "-o", "OUT"}, "short.raw", "wrong size"},
    {"DepthSingleStreamSize", {"depth", "IN/frame.raw", "--stream", "single", "-o", "OUT"}, "frame.raw",
     "expected 614400 bytes"},
    {"CloudMissingFile", {"cloud", "IN/nothing.raw", "--stream", "dual", "-o", "OUT"}, "nothing.raw",
     "no such file"},
    {"ColorizeEmptyDirectory", {"colorize", "IN/empty", "--stream", "dual", "-o", "OUT"}, "empty", "no raw frames"},
    {"DepthOneBadFrameInADirectory", {"depth", "IN/mixed", "--stream", "dual", "-o", "OUT"}, "mixed/b.raw",
     "wrong size"},
    {"DepthNoStream", {"depth", "IN/nostream", "-o", "OUT"}, "nostream/a.raw", "stream not known"},
    {"DepthBadSidecar", {"depth", "IN/badside", "-o", "OUT"}, "badside/stream.yaml", "unknown stream"},
    {"DepthBadStreamFlag", {"depth", "IN/frame.raw", "--stream", "triple", "-o", "OUT"}, "", "--stream"},
    {"CloudBadCalibration", {"cloud", "IN/frame.raw", "--stream", "dual", "--calib", "IN/calib_bad.yaml", "-o", "OUT"},
     "calib_bad.yaml", "field 'binned': expected a map"},
    {"DepthCalibrationOfAnotherStream",
     {"depth", "IN/frame.raw", "--stream", "dual", "--calib", "IN/calib_single.yaml", "-o", "OUT"},
     "calib_single.yaml", "calibration for the single-frequency stream"},
    {"CloudMissingCalibration",
     {"cloud", "IN/frame.raw", "--stream", "dual", "--calib", "IN/nothing.yaml", "-o", "OUT"}, "nothing.yaml",
     "cannot read"},
    {"RegisterMissingColour", {"register", "IN/frame.raw", "--stream", "dual", "-o", "OUT"}, "frame.nv12",
     "cannot read"},
    {"RegisterShortColour",
     {"register", "IN/frame.raw", "--stream", "dual", "--color", "IN/small.nv12", "-o", "OUT"}, "small.nv12",
     "wrong size for a 1920 x 1080 NV12"},
    {"RegisterBinnedFrameBySpec",
     {"register", "IN/binned.raw", "--stream", "dual", "--color", "IN/small.nv12", "--mode", "map-depth-to-rgb", "-o", "OUT"},
     "binned.raw", "needs 640 x 480"},
    {"ColorizeBadRange", {"colorize", "IN/frame.raw", "--stream", "dual", "--range", "3000", "500", "-o", "OUT"}, "",
     "--range"},
    {"CalibCheckBroken", {"calib", "--check", "IN/calib_bad.yaml"}, "calib_bad.yaml", "expected a map"},
    {"CalibUnknownDevice", {"calib", "--default", "--device", "model9", "-o", "OUT/c.yaml"}, "", "unknown device"},
    {"SimulateNoFrames", {"simulate", "--frames", "0", "-o", "OUT"}, "", "--frames"},
    {"SimulateUnknownScene", {"simulate", "--scene", "beach", "-o", "OUT"}, "", "unknown scene"},
    {"DepthOutputIsAFile", {"depth", "IN/frame.raw", "--stream", "dual", "-o", "IN/file"}, "file",
     "not a directory"},
    {"DepthCalibrationOfAnotherModel",
     {"depth", "IN/frame.raw", "--stream", "dual", "--device", "generic", "--calib", "IN/calib_model4.yaml", "-o",
      "OUT"},
     "calib_model4.yaml", "calibration for the model4 camera model, but"},
    {"ColorizeRangeBeyondDepth",
     {"colorize", "IN/frame.raw", "--stream", "dual", "--range", "0", "2147483647", "-o", "OUT"}, "",
     "--range 0 2147483647: depth images hold at most 65535 mm"},
    {"ColorizeNegativeRange", {"colorize", "IN/frame.raw", "--stream", "dual", "--range", "-5", "100", "-o", "OUT"},
     "", "cannot be negative"},
    {"ColorizeEmptyRange", {"colorize", "IN/frame.raw", "--stream", "dual", "--range", "3000", "3000", "-o", "OUT"},
     "", "the minimum must be below the maximum"},
    {"ColorizeRangeNotANumber", {"colorize", "IN/frame.raw", "--stream", "dual", "--range", "3e3", "4000", "-o", "OUT"},
     "", "--range"},
    {"SimulateNanTemperature", {"simulate", "--temperature", "nan", "-o", "OUT"}, "", "--temperature: must be a finite"},
    {"SimulateNegativeNoise", {"simulate", "--noise", "-1", "-o", "OUT"}, "", "--noise: the standard deviation"},
    {"SimulateInfiniteNoise", {"simulate", "--noise", "inf", "-o", "OUT"}, "", "--noise: must be a finite"},
    {"DepthReversedFrameRange", {"depth", "IN/frame.raw", "--stream", "dual", "--frames", "5:1", "-o", "OUT"}, "",
     "--frames 5:1: LAST is before FIRST"},
    {"DepthFrameRangePastTheEnd", {"depth", "IN/frame.raw", "--stream", "dual", "--frames", "1:", "-o", "OUT"}, "",
     "selects no frame: the inputs hold 1 frame (0)"},
    {"DepthUnmatchedPattern", {"depth", "IN/frame*.rav", "--stream", "dual", "-o", "OUT"}, "frame*.rav",
     "no file matches this pattern"},
    {"DepthUnknownOption", {"depth", "IN/frame.raw", "--bogus", "-o", "OUT"}, "", "not expected: --bogus"},
    {"DepthJobsNotANumber", {"depth", "IN/frame.raw", "-j", "many", "-o", "OUT"}, "", "--jobs"},
    {"DepthMissingOptionValue", {"depth", "IN/frame.raw", "-o", "OUT", "--stream"}, "", "--stream"},
    {"DepthWithoutInput", {"depth", "-o", "OUT"}, "", "inputs is required (see zebrecon depth --help)"},
    {"UnknownCommand", {"transmogrify", "-o", "OUT"}, "",
     "unknown command 'transmogrify' (the commands are demo, simulate, depth, cloud, register, colorize, calib"},
    {"NoCommand", {}, "", "a command is required: one of demo, simulate, depth"},
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second Test base
// beside the one BadInput already has.
class BadInputCase : public BadInput, public ::testing::WithParamInterface<BadCase> {};

// Each case runs twice: first into an existing empty directory, where the message is checked, then
// into one that does not exist, where only failure and the absence of the directory matter.
TEST_P(BadInputCase, GivesOneLineErrorAndWritesNothing) {
    const BadCase& c = GetParam();
    std::vector<std::string> args;
    for (std::string a : c.args) {
        // rfind with position 0 tests for a prefix. "IN/mixed/b.raw" becomes the path of
        // mixed/b.raw below the input directory.
        if (a.rfind("IN/", 0) == 0) {
            a = in / a.substr(3);
        } else if (a.rfind("OUT", 0) == 0) {
            // Three characters are cut, without a slash, so that both forms work: "OUT" becomes
            // the directory itself and "OUT/c.yaml" a file in it.
            a = out.path() + a.substr(3);
        }
        args.push_back(a);
    }
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("zebrecon: error: ", 0), 0u) << r.err;
    // This must stop the test: for an empty string, size() - 1 wraps to the largest size_t, which
    // equals npos, and the next check would pass.
    ASSERT_FALSE(r.err.empty());
    // The first newline has to be the last character, which demands exactly one line, properly
    // ended.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    // Errors about an option's value have no file to name, so the path is looked for only where
    // the case gives one. It must appear in full, directory included.
    if (*c.file) {
        EXPECT_NE(r.err.find(in / c.file), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(ListDir(out.path()).empty()) << "left " << ListDir(out.path()).front();
    // An output directory that does not exist yet is not created for nothing.
    for (std::string& a : args)
        if (a.rfind(out.path(), 0) == 0) a = out.path() + "/new" + a.substr(out.path().size());
    // The arguments now lead into a missing subdirectory: OUT/c.yaml has become new/c.yaml below
    // the output directory. Arguments that do not start with that directory are unchanged.
    EXPECT_NE(RunTool(args).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(out / "new"));
}

TEST_F(BadInput, AnOutputDirectoryOfDashOrNothingIsRefusedAndNotCreated) {
    // The depth input is a good frame, which leaves the value of -o as the one thing to refuse.
    const std::vector<std::vector<std::string>> commands = {
        {"depth", in / "frame.raw", "--stream", "dual"},
        {"simulate"},
        {"demo"},
    };
    for (const auto& command : commands) {
        for (const char* dir : {"-", ""}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"-o", dir});
            const ToolResult r = RunTool(args);
            SCOPED_TRACE(command.front() + " -o '" + dir + "'");
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind("zebrecon: error: --out", 0), 0u) << r.err;
            // The two values need different advice: a dash is answered with a word about standard
            // output, a missing name with a word about emptiness.
            EXPECT_NE(r.err.find(*dir ? "not standard output" : "the output directory is empty"), std::string::npos)
                << r.err;
        }
    }
    // A relative path, looked up in the test's own working directory, where a tool that took the
    // dash literally would have made a directory.
    EXPECT_FALSE(std::filesystem::exists("-"));
    // For calib, -o names a file and a dash means standard output, so only the empty name is
    // refused here.
    const ToolResult calib = RunTool({"calib", "--default", "-o", ""});
    EXPECT_EQ(calib.exitCode, 1);
    EXPECT_NE(calib.err.find("--out: the output file name is empty"), std::string::npos) << calib.err;
}

TEST(Cli, HelpDocumentsTheExitStatus) {
    for (const char* command : {"depth", "cloud", "register", "colorize", "simulate"}) {
        const ToolResult r = RunTool({command, "--help"});
        EXPECT_NE(r.out.find("Exit status: 0 done"), std::string::npos) << command;
        // By the shell convention a signal is reported as 128 plus its number: 130 for SIGINT (2)
        // and 143 for SIGTERM (15).
        EXPECT_NE(r.out.find("130 or 143"), std::string::npos) << command;
    }
    const ToolResult top = RunTool({"--help"});
    EXPECT_NE(top.out.find("2 some frames failed under --keep-going"), std::string::npos) << top.out;
}

// The generator turns each row's name into the last part of the test name, so a failure or a
// filter reads DepthWrongSize instead of an index. Googletest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, BadInputCase, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

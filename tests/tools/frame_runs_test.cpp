// Runs of the frame commands as a user makes them on whole recordings:
// worker processes (-j) against one process, bad frames under --keep-going,
// resuming with --skip-existing, the per-frame report and the JSON summary,
// stopping by a signal or a killed worker, the output-directory lock, and
// memory that does not grow with the number of frames. The results are
// read back from the files, independently of what the tool prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using zebtest::ListDir;
using zebtest::RunTool;
using zebtest::RunToolAndSignal;
using zebtest::RunningTool;
using zebtest::ScratchDir;
using zebtest::ToolResult;

// The share of pixels with a depth (above 1: 0 is none, 1 saturated) in a
// depth PNG.
double ValidShareOf(const std::string& depthPng) {
    // IMREAD_UNCHANGED keeps the 16-bit samples; with its default flags imread converts to 8-bit
    // colour, and the type check below would fail.
    const cv::Mat depth = cv::imread(depthPng, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(depth.type(), CV_16UC1) << depthPng;
    // An unreadable file gives an empty matrix. The -1 lies outside the range of a share, so it
    // cannot pass for a picture without depth, and the division by a total of 0 is avoided.
    if (depth.empty()) return -1;
    // The comparison gives a mask that is non-zero where it holds, so samples 0, 1, 2 and 1500
    // count as 2 of 4, a share of 0.5.
    return static_cast<double>(cv::countNonZero(depth > 1)) / static_cast<double>(depth.total());
}

// A leading dot marks both the temporary outputs (".zebtmp-") and the lock file ".zebrecon.lock",
// so one test covers whatever a run may leave behind.
bool HasHiddenFiles(const std::string& dir) {
    for (const std::string& name : ListDir(dir))
        if (name[0] == '.') return true;
    return false;
}

// Frame stems with how many of the outputs `suffixes` each has.
std::map<std::string, int> OutputsPerFrame(const std::string& dir, const std::vector<std::string>& suffixes) {
    // frame_0000_depth.png and frame_0000_ir.png both count under "frame_0000", giving 2. A frame
    // without any output has no entry at all rather than a 0, so callers check the size of the map
    // as well as its values.
    std::map<std::string, int> count;
    for (const std::string& name : ListDir(dir))
        for (const std::string& suffix : suffixes)
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++count[name.substr(0, name.size() - suffix.size())];
    return count;
}

// Runs /usr/bin/python3 on a script with the JSON file as its argument and
// returns what it printed; empty when Python is missing.
std::string PythonOnJson(const std::string& script, const std::string& jsonPath) {
    // Callers take an empty result to mean that the JSON could not be read here, and leave out the
    // comparison instead of failing.
    if (!fs::exists("/usr/bin/python3")) return std::string();
    // The script lands beside the JSON file, so a test that lists that directory must do so before
    // this call or remove both files afterwards.
    const std::string scriptPath = jsonPath + ".py";
    zebtest::WriteBytes(scriptPath, script);
    // Standard error is merged into the output, so a Python exception, for example from malformed
    // JSON, comes back as text and fails the caller's comparison instead of looking like a missing
    // Python.
    std::FILE* pipe = ::popen(("/usr/bin/python3 " + scriptPath + " " + jsonPath + " 2>&1").c_str(), "r");
    if (!pipe) return std::string();
    std::string out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// A recording of three different frames (the noise differs), and a large
// one of `kManyFrames` hard links to them for runs that are stopped.
constexpr int kManyFrames = 240;

// The recording is made once for the suite and shared by its tests. They must only read it: each
// test writes into a ScratchDir of its own, and because the frames in "many" are hard links,
// changing one in place would change up to 80 names at once.
class Recordings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        const ToolResult r = RunTool({"simulate", "--out", *dir / "rec", "--frames", "3", "--noise", "3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        fs::create_directories(*dir / "many");
        // The calibration and the stream settings go along with the links, so commands on "many"
        // run without --calib or --stream.
        for (const char* shared : {"calib.yaml", "stream.yaml"}) fs::copy_file(*dir / ("rec/" + std::string(shared)), *dir / ("many/" + std::string(shared)));
        for (int i = 0; i < kManyFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%04d.raw", i);
            // Link i points at frame i % 3, so frame_0004.raw is frame_0001.raw. Links keep 240
            // frames of 9.8 MB from taking about 2.4 GB; they need source and target on one file
            // system, which holds since both lie under the same scratch directory.
            fs::create_hard_link(*dir / ("rec/frame_000" + std::to_string(i % 3) + ".raw"), *dir / ("many/" + std::string(name)));
        }
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::string Rec() { return *dir / "rec"; }
    static std::unique_ptr<ScratchDir> dir;
};
std::unique_ptr<ScratchDir> Recordings::dir;

// Runs each command once in one process and once with three workers, then compares the two output
// directories by file names and by content.
TEST_F(Recordings, WorkerProcessesWriteTheSameBytesAsOneProcess) {
    // `files` is the number of outputs for the three frames: depth and register write two per
    // frame, cloud and colorize one.
    const struct {
        std::vector<std::string> args;
        std::size_t files;
    } commands[] = {
        {{"depth"}, 6},
        {{"cloud"}, 3},
        {{"colorize", "--range", "500", "4000"}, 3},
        {{"register"}, 6},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.args.front());
        ScratchDir out;
        // The job count also names the output directory, so the results end up in "1" and "3" for
        // the comparison below.
        for (const char* jobs : {"1", "3"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {Rec(), "-j", jobs, "-o", out / jobs});
            const ToolResult r = RunTool(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The closing line differs in wording as well as number: ", 1 process" against ", 3
            // worker processes".
            EXPECT_NE(r.out.find(std::string(", ") + jobs + (jobs[0] == '1' ? " process" : " worker processes")),
                      std::string::npos)
                << r.out;
        }
        const std::vector<std::string> names = ListDir(out / "1");
        // Without a fixed count, two empty directories would compare as equal.
        EXPECT_EQ(names.size(), c.files);
        EXPECT_EQ(ListDir(out / "3"), names);
        for (const std::string& name : names)
            EXPECT_EQ(zebtest::ReadText(out / ("1/" + name)), zebtest::ReadText(out / ("3/" + name))) << name;
    }
}

// Reads the share printed for each frame out of the text and compares it with a count made from
// the depth picture itself.
TEST_F(Recordings, ReportsTheCalibrationAndEachFramesShareOfValidDepth) {
    ScratchDir out;
    const ToolResult r = RunTool({"depth", Rec(), "-j", "2", "-o", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("calibration: " + Rec() + "/calib.yaml (found beside the frames)"), std::string::npos)
        << r.out;
    for (const char* frame : {"frame_0000", "frame_0001", "frame_0002"}) {
        SCOPED_TRACE(frame);
        const std::string key = Rec() + "/" + frame + ".raw: ";
        const std::size_t at = r.out.find(key);
        ASSERT_NE(at, std::string::npos) << r.out;
        // stod stops at the first character that is not part of a number, so the rest of the
        // output behind the share does not matter.
        const double printed = std::stod(r.out.substr(at + key.size()));
        // The share is printed with one decimal, so rounding alone can move it by 0.05; the extra
        // 0.001 absorbs floating-point error. A true 97.46 is printed as 97.5, which is 0.04 away.
        EXPECT_NEAR(printed, 100.0 * ValidShareOf(out / (std::string(frame) + "_depth.png")), 0.051);
        // The 15 characters after the number include the newline, which shows that nothing follows
        // the share when -v is not given.
        EXPECT_EQ(r.out.compare(r.out.find(' ', at + key.size()), 15, " % valid depth\n"), 0);
    }
    EXPECT_EQ(r.err, "");
    // Without a calibration beside the frames: the built-in defaults, said so.
    ScratchDir bare;
    // Only the raw frame is copied, without stream.yaml or calib.yaml, so the stream is named on
    // the command line.
    fs::copy_file(Rec() + "/frame_0000.raw", bare / "frame_0000.raw");
    const ToolResult defaults = RunTool({"depth", bare.path(), "--stream", "dual", "-o", out / "b"});
    ASSERT_EQ(defaults.exitCode, 0) << defaults.err;
    EXPECT_NE(defaults.out.find("calibration: the built-in defaults"), std::string::npos) << defaults.out;
}

TEST_F(Recordings, VerboseLinesAndTheProgressBarShowSettingsTimesAndTimeLeft) {
    ScratchDir out;
    const ToolResult verbose = RunTool({"depth", Rec(), "--frames", "0", "-v", "-o", out / "v"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    // With -v the share is followed by the settings used; the text is matched only up to the comma
    // because what follows varies between runs.
    EXPECT_NE(verbose.out.find("% valid depth (dual frequency, 640 x 480, generic, flip none, "), std::string::npos)
        << verbose.out;
    const ToolResult terminal = zebtest::RunToolOnTerminal({"depth", Rec(), "-j", "1", "-o", out / "t"});
    // An exit code of -1 means that no pseudo-terminal could be had, which is no fault of the
    // tool. The checks on -v above have already run by then.
    if (terminal.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
    EXPECT_NE(terminal.err.find("] 1/3  "), std::string::npos) << terminal.err;
    // Only the leading digits of the time left are matched, since the rest depends on the speed of
    // the machine.
    EXPECT_NE(terminal.err.find(" ETA 0:0"), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("] 3/3  "), std::string::npos) << terminal.err;
}

TEST_F(Recordings, AFrameWithoutDepthIsReportedAndWarnedAbout) {
    ScratchDir in, out;
    // The file has the full size of a dual-frequency frame, 9,830,400 bytes, so it passes the size
    // check and fails to give depth only because every sample is zero.
    zebtest::WriteBytes(in / "dark.raw", std::string(4ull * 1280 * 960 * 2, '\0'));
    const ToolResult r = RunTool({"depth", in.path(), "--stream", "dual", "-o", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // This guards the fixture: if a single pixel had depth, the checks on the warning would test
    // nothing. Comparing with exactly 0.0 works because a count of 0 divided by the total is
    // exactly 0.
    ASSERT_EQ(ValidShareOf(out / "dark_depth.png"), 0.0) << "the fixture should give no depth at all";
    EXPECT_NE(r.out.find(in / "dark.raw: 0.0 % valid depth"), std::string::npos) << r.out;
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the warning. The other tests use the same form.
    EXPECT_EQ(r.err.rfind("zebrecon: warning: " + in / "dark.raw: no valid depth", 0), 0u) << r.err;
    // Quiet: nothing but the warning.
    const ToolResult quiet = RunTool({"depth", in.path(), "--stream", "dual", "-q", "-o", out / "q"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // The first newline is also the last character, so there is exactly one line. Empty text would
    // pass too, as npos equals 0 - 1 in size_t; the search for the warning on the next line rules
    // that out.
    EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;
    EXPECT_NE(quiet.err.find("no valid depth"), std::string::npos) << quiet.err;
}

// Combines two kinds of failure: an input of the wrong size, which is noticed before work starts,
// and an output that cannot be written, which shows only after the frame has been computed.
TEST_F(Recordings, KeepGoingProcessesTheGoodFramesAndListsTheBadOnesAtTheEnd) {
    ScratchDir in, out;
    // Links in a separate directory let the test add a bad frame without touching the shared
    // recording.
    for (const char* name : {"calib.yaml", "stream.yaml", "frame_0000.raw", "frame_0001.raw", "frame_0002.raw"})
        fs::create_hard_link(Rec() + "/" + name, in / name);
    zebtest::WriteBytes(in / "frame_0003.raw", std::string(1000, '\0'));  // cut short
    // A directory under the output's name blocks the write even when the tests run as root, whom
    // permission bits would not stop.
    fs::create_directory(out / "frame_0001_ir.png");                      // an output that cannot be written

    // Without --keep-going the bad input stops the run before any output.
    const ToolResult stop = RunTool({"depth", in.path(), "-o", out.path()});
    // Exit status 1 means that the run did not go ahead; the 2 expected further down means that it
    // finished but some frames failed.
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_NE(stop.err.find(in / "frame_0003.raw: wrong size"), std::string::npos) << stop.err;
    EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{"frame_0001_ir.png"});

    const ToolResult r = RunTool({"depth", in.path(), "--keep-going", "-j", "2", "--json", "-o", out.path()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // Frames 0 and 2 are whole; frame 1 failed and keeps none of its outputs.
    EXPECT_EQ(ListDir(out.path()),
              (std::vector<std::string>{"frame_0000_depth.png", "frame_0000_ir.png", "frame_0001_ir.png",
                                        "frame_0002_depth.png", "frame_0002_ir.png"}));
    // The frame_0001_ir.png in the list above is the blocking directory itself, not an output. The
    // missing frame_0001_depth.png is what shows that the failed frame kept nothing.
    EXPECT_TRUE(fs::is_directory(out / "frame_0001_ir.png"));
    // Every bad frame on its own line at the end, then the count.
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    // Frame 3 comes before frame 1 because sizes are checked before any frame is processed, while
    // the write error turns up during the work.
    EXPECT_EQ(lines[0].rfind("zebrecon: error: " + in / "frame_0003.raw: wrong size", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("zebrecon: error: " + in / "frame_0001.raw: " + out / "frame_0001_ir.png: cannot write", 0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2], "zebrecon: error: 2 of 4 frames failed");

    // With --json, standard output holds just the document. It is saved into the output directory
    // only now, after that directory has been listed.
    zebtest::WriteBytes(out / "summary.json", r.out);
    // The frames are sorted so that the order in which two workers finish does not matter, while
    // the 'failed' list is read in its own order. Frame 1 has a valid_share although it failed,
    // because its depth was computed before the write went wrong; frame 3 never got that far.
    const std::string summary = PythonOnJson(
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d['status'], d['exit_status'], d['frames_total'], d['frames_done'], d['frames_failed'])\n"
        "for f in sorted(d['frames'], key=lambda f: f['input']):\n"
        "    print(f['input'].split('/')[-1], f['status'], 'valid_share' in f, len(f.get('outputs', [])))\n"
        "for f in d['failed']:\n"
        "    print('failed', f['input'].split('/')[-1], 'wrong size' in f['reason'], 'Is a directory' in f['reason'])\n",
        out / "summary.json");
    if (summary.empty()) GTEST_SKIP() << "no /usr/bin/python3 to read the JSON summary";
    EXPECT_EQ(summary,
              "failed 2 4 2 2\n"
              "frame_0000.raw done True 2\n"
              "frame_0001.raw failed True 0\n"
              "frame_0002.raw done True 2\n"
              "frame_0003.raw failed False 0\n"
              "failed frame_0003.raw True False\n"
              "failed frame_0001.raw False True\n");
}

TEST_F(Recordings, SkipExistingRedoesOnlyTheFramesMissingAnOutput) {
    ScratchDir out;
    // The range includes its end: "0:1" is two frames, so four files.
    ASSERT_EQ(RunTool({"depth", Rec(), "--frames", "0:1", "-o", out.path()}).exitCode, 0);
    EXPECT_EQ(ListDir(out.path()).size(), 4u);
    fs::remove(out / "frame_0001_ir.png");  // as if stopped between its two outputs
    struct stat before {};
    ASSERT_EQ(::stat((out / "frame_0000_depth.png").c_str(), &before), 0);

    const ToolResult r = RunTool({"depth", Rec(), "--skip-existing", "--json", "-o", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat after {};
    ASSERT_EQ(::stat((out / "frame_0000_depth.png").c_str(), &after), 0);
    // Outputs are written to a temporary file and then take their final name, so writing one again
    // would give it another inode. The same inode means that the file was left alone.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a finished frame was written again";
    EXPECT_EQ(ListDir(out.path()).size(), 6u);
    zebtest::WriteBytes(out / "summary.json", r.out);
    // Frame 0 is skipped, frame 1 is done again although its depth picture exists, and frame 2 is
    // new: 2 done, 1 skipped. Timestamps are cut to whole microseconds, not rounded: frame 2 at 30
    // per second is 66666.67, given as 66666.
    const std::string summary = PythonOnJson(
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d['frames_done'], d['frames_skipped'], [f['status'] for f in d['frames']],\n"
        "      [f.get('timestamp_us') for f in d['frames']])\n",
        out / "summary.json");
    if (!summary.empty()) {
        // The recording's timestamps (simulate writes 30 frames per second) come with each frame.
        EXPECT_EQ(summary, "2 1 ['skipped', 'done', 'done'] [0, 33333, 66666]\n");
    }
}

TEST_F(Recordings, AStopSignalEndsEveryWorkerAndLeavesOnlyWholeFrames) {
    // To the tool alone, and Ctrl-C on a terminal: to the tool and its workers.
    const struct {
        int signal;
        bool wholeGroup;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
    for (const auto& [signal, wholeGroup] : cases) {
        SCOPED_TRACE(std::to_string(signal) + (wholeGroup ? " to the process group" : ""));
        ScratchDir out;
        // 400 ms is meant to fall in the middle of the 240 frames; the check against kManyFrames
        // below notices if the run was already over.
        const int status =
            RunToolAndSignal({"depth", *dir / "many", "-j", "3", "-o", out.path()}, 400, signal, wholeGroup);
        // This follows the shell convention for a process ended by a signal: 130 for SIGINT and
        // 143 for SIGTERM.
        EXPECT_EQ(status, 128 + signal);
        // The directory is listed twice, 300 ms apart, because a worker that outlived the tool
        // would go on adding files in between.
        const std::vector<std::string> left = ListDir(out.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ListDir(out.path()), left) << "a worker kept writing";
        EXPECT_FALSE(HasHiddenFiles(out.path())) << "a temporary or lock file was left";
        const auto frames = OutputsPerFrame(out.path(), {"_depth.png", "_ir.png"});
        EXPECT_LT(frames.size(), static_cast<std::size_t>(kManyFrames)) << "the run was not stopped";
        // A frame with one output would mean that a worker stopped between its depth and its
        // infrared picture.
        for (const auto& [stem, outputs] : frames) EXPECT_EQ(outputs, 2) << stem;
    }
}

// True while the process holds one of the file library's temporary outputs
// open in `dir`: it is in the middle of writing a frame.
bool WritesATemporaryInto(int pid, const fs::path& dir) {
    // The process may exit at any moment while its descriptors are read, so the overloads with an
    // error code are used throughout; the others, including ++ on the iterator, would throw.
    std::error_code ec;
    for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
        // This error is kept apart from `ec`: a descriptor closed between listing and reading its
        // link should be passed over, not end the loop.
        std::error_code linkError;
        const fs::path target = fs::read_symlink(fd->path(), linkError);
        // The paths are compared as text and /proc shows them with symbolic links resolved, so
        // `dir` must be canonical.
        if (!linkError && target.parent_path() == dir && target.filename().string().find(".zebtmp-") != std::string::npos)
            return true;
    }
    return false;
}

// Watches the workers through /proc, kills one in the middle of a write, and expects the run to
// lose that one frame and finish the others.
TEST_F(Recordings, AKilledWorkerFailsOnlyItsFrame) {
    ScratchDir out;
    RunningTool tool({"depth", *dir / "many", "-j", "2", "--keep-going", "-q", "-o", out.path()});
    const fs::path outDir = fs::canonical(out.path());
    // A worker caught writing a frame's output (one still setting up, or
    // between frames, holds no frame to fail).
    int victim = 0;
    // Up to 20000 looks with pauses of 250 microseconds give at least 5 seconds. The pauses are
    // short because a temporary file is open only briefly.
    for (int i = 0; i < 20000 && victim == 0; ++i) {
        for (int pid : tool.Children())
            if (WritesATemporaryInto(pid, outDir)) {
                victim = pid;
                break;
            }
        if (victim == 0) std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    // The assertion must come before the kill: kill with process 0 signals the caller's whole
    // process group, which would end the test program itself.
    ASSERT_NE(victim, 0) << "no worker was seen writing an output";
    ::kill(victim, SIGKILL);
    const ToolResult r = tool.Wait();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("worker process " + std::to_string(victim) + " was killed by signal 9"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zebrecon: error: 1 of " + std::to_string(kManyFrames) + " frames failed"), std::string::npos)
        << r.err;
    const auto frames = OutputsPerFrame(out.path(), {"_depth.png", "_ir.png"});
    // The other 239 frames are complete, so losing a worker did not cost the frames still waiting.
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(kManyFrames - 1));
    for (const auto& [stem, outputs] : frames) EXPECT_EQ(outputs, 2) << stem;
    // Killed while writing: its temporary file is gone too.
    EXPECT_FALSE(HasHiddenFiles(out.path()));
}

TEST_F(Recordings, AnOutputDirectoryInUseIsRefused) {
    ScratchDir out;
    {
        // Another run holds the directory.
        const int fd = ::open((out / ".zebrecon.lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // The lock belongs to this open descriptor and lasts until it is closed at the end of the
        // block, so every run inside the block meets a directory in use.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // The tool's message repeats the number found in the file. 4242 is made up: the lock
        // decides whether the directory is in use, as the run after this block shows by starting
        // with the same text still in the file.
        ASSERT_EQ(::write(fd, "4242\n", 5), 5);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"depth", Rec(), "-o", out.path()},
              std::vector<std::string>{"simulate", "-o", out.path()}}) {
            const ToolResult r = RunTool(args);
            EXPECT_EQ(r.exitCode, 1) << args.front();
            EXPECT_EQ(r.err, "zebrecon: error: " + out.path() +
                                 ": another zebrecon (process 4242) is writing to this directory; wait for it or "
                                 "choose another output directory\n");
        }
        // A script asking for JSON gets a document with the reason.
        const ToolResult json = RunTool({"depth", Rec(), "--json", "-o", out.path()});
        EXPECT_EQ(json.exitCode, 1);
        zebtest::WriteBytes(out / "refused.json", json.out);
        const std::string summary = PythonOnJson(
            "import json, sys\n"
            "d = json.load(open(sys.argv[1]))\n"
            "print(d['command'], d['status'], d['exit_status'], 'another zebrecon (process 4242)' in d['error'])\n",
            out / "refused.json");
        if (!summary.empty()) {
            EXPECT_EQ(summary, "depth failed 1 True\n");
        }
        // Both helper files were put into the locked directory and must go before the listing
        // below, which shows that the refused runs wrote nothing.
        fs::remove(out / "refused.json");
        fs::remove(out / "refused.json.py");
        ::close(fd);
    }
    // Closing the descriptor frees the lock but does not delete the file, which leaves the state
    // of an owner that was killed.
    EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{".zebrecon.lock"});
    // A lock file nobody holds (its owner was killed) is taken over and removed.
    const ToolResult r = RunTool({"depth", Rec(), "-o", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(HasHiddenFiles(out.path()));

    // Three simulators started together on one directory: one writes it,
    // the others are refused, and the frames are one run's.
    ScratchDir shared;
    // All three processes are started before the first Wait, so they really compete for the
    // directory.
    std::vector<std::unique_ptr<RunningTool>> runs;
    for (const char* seed : {"1", "2", "3"})
        runs.push_back(std::make_unique<RunningTool>(
            std::vector<std::string>{"simulate", "-o", shared.path(), "-n", "3", "--noise", "2", "--seed", seed}));
    int succeeded = 0;
    for (auto& run : runs) {
        const ToolResult result = run->Wait();
        if (result.exitCode == 0) {
            ++succeeded;
            continue;
        }
        EXPECT_EQ(result.exitCode, 1);
        // Timing decides the reason: a run that comes while the winner works meets its lock, and
        // one that comes after it has finished finds its frames.
        EXPECT_TRUE(result.err.find("another zebrecon") != std::string::npos ||
                    result.err.find("already holds") != std::string::npos)
            << result.err;
    }
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(OutputsPerFrame(shared.path(), {".raw"}).size(), 3u);
    EXPECT_FALSE(HasHiddenFiles(shared.path()));
}

TEST(Simulate, RefusesADirectoryHoldingFramesUnlessForced) {
    ScratchDir out;
    ASSERT_EQ(RunTool({"simulate", "-o", out.path(), "-n", "2", "--stream", "single"}).exitCode, 0);
    const ToolResult again = RunTool({"simulate", "-o", out.path(), "-n", "1", "--stream", "single"});
    EXPECT_EQ(again.exitCode, 1);
    // Each simulated frame is a .raw and a .nv12 file, so two frames make 4 files.
    EXPECT_NE(again.err.find(out.path() + ": already holds 4 frame files"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(OutputsPerFrame(out.path(), {".raw"}).size(), 2u);
    const ToolResult forced = RunTool({"simulate", "-o", out.path(), "-n", "1", "--stream", "single", "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    // The old recording had two frames and the new one has one. That frame_0001 is gone shows that
    // --force clears the earlier frames instead of mixing two recordings.
    EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"calib.yaml", "frame_0000.nv12", "frame_0000.raw",
                                                             "stream.yaml", "timestamps.csv", "truth_depth.tiff"}));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when the sanitizer is on; Clang is asked through __has_feature
// instead.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The question sits in an #if of its own because a preprocessor without __has_feature could not
// parse it in the same condition as the defined() test.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Compares two runs of the same command that differ only in the number of frames, so the memory
// the program needs in any case cancels out.
TEST_F(Recordings, PeakMemoryDoesNotGrowWithTheNumberOfFrames) {
    if (kSanitized) GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    ScratchDir out;
    long peak[2] = {0, 0};
    // Both ends count, so these are 4 and 60 frames.
    const char* ranges[2] = {"0:3", "0:59"};
    for (int k = 0; k < 2; ++k) {
        const ToolResult r = RunTool({"depth", *dir / "many", "--frames", ranges[k], "-j", "1", "-q", "-o", out / ranges[k]});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The value is in kB, so the margin of 8 * 1024 allowed below is 8 MiB, less than a single
        // raw frame of 9,830,400 bytes.
        peak[k] = r.maxRssKb;
    }
    // 56 more frames of 9.8 MB raw data each: holding on to any per-frame
    // buffer would add hundreds of megabytes.
    EXPECT_LT(peak[1], peak[0] + 8 * 1024) << "4 frames: " << peak[0] << " kB, 60 frames: " << peak[1] << " kB";
}

}  // namespace

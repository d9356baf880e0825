// Raw-frame size inference, sidecar files, frame listing and atomic writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include <filesystem>
#include <string>

#include "signals.h"
#include "tool_io.h"
#include "tool_runner.h"

namespace {

using zebrecon::ToolError;
using zebtest::ListDir;
using zebtest::ScratchDir;

// One file size together with the layout that must be inferred from it for the given stream.
struct LayoutCase {
    zebapi::StreamType stream;
    std::uint64_t bytes;
    int width, height, planes;  // planes 0: the size must be refused
};

// A W x H depth image comes from planes of 2W x 2H 16-bit samples.
constexpr std::uint64_t Plane(int w, int h) { return 2ull * w * 2ull * h * 2ull; }

// Plane(640, 480) is 1280 * 960 * 2 = 2457600 bytes, exactly the size of four binned planes, so
// size alone does not settle the layout and the stream type is needed. For the same reason four
// small planes are right for a dual stream and refused for a single one. The refused sizes include
// one byte too many, one sample too few, an empty file and three planes.
const LayoutCase kLayouts[] = {
    {zebapi::STREAM_VGA_DUAL_FREQ, 4 * Plane(640, 480), 640, 480, 4},
    {zebapi::STREAM_VGA_DUAL_FREQ, 4 * Plane(320, 240), 320, 240, 4},  // binned
    {zebapi::STREAM_QVGA_SINGLE_FREQ, Plane(320, 240), 320, 240, 1},
    {static_cast<zebapi::StreamType>(3), 4 * Plane(640, 480), 640, 480, 4},  // any stream but 5 is dual
    {zebapi::STREAM_VGA_DUAL_FREQ, Plane(320, 240), 0, 0, 0},          // one plane is not a tag-mode frame
    {zebapi::STREAM_QVGA_SINGLE_FREQ, 4 * Plane(320, 240), 0, 0, 0},
    {zebapi::STREAM_VGA_DUAL_FREQ, 4 * Plane(640, 480) + 1, 0, 0, 0},
    {zebapi::STREAM_VGA_DUAL_FREQ, 4 * Plane(640, 480) - 2, 0, 0, 0},
    {zebapi::STREAM_VGA_DUAL_FREQ, 0, 0, 0, 0},
    {zebapi::STREAM_QVGA_SINGLE_FREQ, 3 * Plane(320, 240), 0, 0, 0},
};

TEST(RawLayout, IsInferredFromTheFileSizeAndChecked) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(std::to_string(c.stream) + " / " + std::to_string(c.bytes) + " bytes");
        if (c.planes == 0) {
            // Caught by hand instead of with EXPECT_THROW, because the message is examined too.
            // ADD_FAILURE is not fatal, so the remaining sizes are still tried.
            try {
                zebrecon::InferLayout(c.stream, c.bytes, "f.raw");
                ADD_FAILURE() << "size accepted";
            } catch (const ToolError& e) {
                const std::string message = e.what();
                // rfind with position 0 tests for a prefix: the message has to start with the
                // file's name.
                EXPECT_EQ(message.rfind("f.raw: wrong size", 0), 0u) << message;
                EXPECT_NE(message.find(std::to_string(c.bytes) + " bytes"), std::string::npos) << message;
            }
            continue;
        }
        const zebrecon::RawLayout layout = zebrecon::InferLayout(c.stream, c.bytes, "f.raw");
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.planes, c.planes);
        // Closes the circle: the size computed back from width, height and planes must be the size
        // that went in.
        EXPECT_EQ(layout.Bytes(), c.bytes);
    }
}

TEST(Sidecar, OwnFileWinsOverTheDirectorysAndValuesAreParsed) {
    ScratchDir dir;
    // Empty files are enough, since finding a sidecar depends on names and not on what the frame
    // holds.
    zebtest::WriteBytes(dir / "a.raw", "");
    zebtest::WriteBytes(dir / "b.raw", "");
    // Asked before any sidecar exists; the two files written next must change the answer.
    EXPECT_EQ(zebrecon::FindSidecar(dir / "a.raw"), "");
    zebtest::WriteBytes(dir / "stream.yaml", "stream: single\ndevice: model4\n");
    zebtest::WriteBytes(dir / "a.raw.yaml", "stream: 0\nflip: horizontal\n");
    EXPECT_EQ(zebrecon::FindSidecar(dir / "a.raw"), dir / "a.raw.yaml");
    EXPECT_EQ(zebrecon::FindSidecar(dir / "b.raw"), dir / "stream.yaml");

    const zebrecon::StreamSpec own = zebrecon::ReadSidecar(dir / "a.raw.yaml");
    // Fatal, because the fields are dereferenced below and that needs a value in each. The number
    // 0 and the word "horizontal" show that a field may be given either way.
    ASSERT_TRUE(own.stream && own.flip);
    EXPECT_EQ(*own.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_EQ(*own.flip, zebapi::FLIP_HORIZONTAL);
    // The directory's stream.yaml does name a device, but a.raw.yaml does not. The field stays
    // unset, so reading a frame's own sidecar does not fill its gaps from the shared one.
    EXPECT_FALSE(own.device);
    const zebrecon::StreamSpec shared = zebrecon::ReadSidecar(dir / "stream.yaml");
    ASSERT_TRUE(shared.stream && shared.device);
    EXPECT_EQ(*shared.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(*shared.device, zebapi::DEVICE_MODEL_4);

    // What the tool writes, it reads back.
    zebrecon::WriteSidecar(dir / "c.yaml", zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::DEVICE_MODEL_1,
                           zebapi::FLIP_BOTH);
    const zebrecon::StreamSpec back = zebrecon::ReadSidecar(dir / "c.yaml");
    EXPECT_EQ(*back.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(*back.device, zebapi::DEVICE_MODEL_1);
    EXPECT_EQ(*back.flip, zebapi::FLIP_BOTH);
}

TEST(Sidecar, BadContentNamesTheFileAndTheField) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"stream: triple\n", "unknown stream 'triple'"},
        {"stream: dual\ncolour: red\n", "unknown field 'colour'"},
        {"device: [1, 2]\n", "field 'device': expected a name or a number"},
        {"stream: [dual\n", "not valid YAML: line 1: "},
    };
    ScratchDir dir;
    // The cases reuse one file name, each text replacing the previous one, so the expected path at
    // the start of the message is the same for all.
    for (const auto& c : cases) {
        zebtest::WriteBytes(dir / "stream.yaml", c.text);
        try {
            zebrecon::ReadSidecar(dir / "stream.yaml");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(dir / "stream.yaml", 0), 0u) << e.what();
            // For broken YAML only the line number is fixed; the words after it are left open.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(FrameList, IsTheFileOrTheSortedRawFilesOfADirectory) {
    ScratchDir dir;
    for (const char* name : {"f2.raw", "f10.raw", "f1.raw", "notes.txt", "f1.raw.yaml"})
        zebtest::WriteBytes(dir / name, "x");
    std::filesystem::create_directory(dir / "sub.raw");  // a directory is not a frame
    // The order is that of strings, not of numbers: f10 comes before f2 because '1' sorts before
    // '2'. Frames play in the right order only if their numbers are padded, as in frame_0000.
    const std::vector<std::string> frames = zebrecon::ListRawFrames(dir.path());
    EXPECT_EQ(frames, (std::vector<std::string>{dir / "f1.raw", dir / "f10.raw", dir / "f2.raw"}));
    // A path to a file is taken as it is, whatever its extension; the .raw filter applies only to
    // directories.
    EXPECT_EQ(zebrecon::ListRawFrames(dir / "notes.txt"), std::vector<std::string>{dir / "notes.txt"});
    EXPECT_THROW(zebrecon::ListRawFrames(dir / "missing.raw"), ToolError);
    // An empty directory is an error and not an empty list, so a caller never gets a run with no
    // frames.
    EXPECT_THROW(zebrecon::ListRawFrames(dir / "sub.raw"), ToolError);  // holds no frames
}

TEST(AtomicWrite, CreatesAndReplacesWholeFiles) {
    ScratchDir dir;
    zebrecon::WriteFileAtomic(dir / "a.bin", std::string("first"));
    EXPECT_EQ(zebtest::ReadText(dir / "a.bin"), "first");
    zebrecon::WriteFileAtomic(dir / "a.bin", std::string("second, longer"));
    EXPECT_EQ(zebtest::ReadText(dir / "a.bin"), "second, longer");
    // Writing less than before must leave nothing of the longer content behind, down to an empty
    // file.
    zebrecon::WriteFileAtomic(dir / "a.bin", std::string());
    EXPECT_EQ(zebtest::ReadText(dir / "a.bin"), "");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.bin"});
}

TEST(AtomicWrite, AFailedWriteLeavesNothingBehind) {
    ScratchDir dir;
    // The final name is taken by a directory: the rename fails.
    std::filesystem::create_directory(dir / "taken.png");
    try {
        zebrecon::WriteFileAtomic(dir / "taken.png", std::string("data"));
        FAIL() << "wrote over a directory";
    } catch (const ToolError& e) {
        // The message starts with the name the caller asked for, not with that of the temporary
        // file.
        EXPECT_EQ(std::string(e.what()).rfind(dir / "taken.png: cannot write", 0), 0u) << e.what();
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"taken.png"});
    // The data must not have been moved into the directory that holds the name.
    EXPECT_TRUE(ListDir(dir / "taken.png").empty());
    // The directory does not exist: nothing can be created.
    EXPECT_THROW(zebrecon::WriteFileAtomic(dir / "no/such/dir/a.bin", std::string("x")), ToolError);
    // Missing parent directories are not created on the way.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(AtomicWrite, AnUncommittedTemporaryFileIsRemoved) {
    ScratchDir dir;
    {
        // The temporary file lies in the directory of its final name: the listing below counts it
        // there.
        zebrecon::TemporaryFile temp(dir / "out.png");
        // The unnamed stream is closed at the end of this statement, so its content is in the file
        // before the directory is listed. The same holds for the second half, where it must be
        // written out before Commit.
        std::ofstream(temp.path()) << "half";
        EXPECT_EQ(ListDir(dir.path()).size(), 1u);
    }  // an error on the way: never committed
    // Leaving the scope without Commit removes the file, so an early return or an exception needs
    // no clean-up code of its own.
    EXPECT_TRUE(ListDir(dir.path()).empty());
    {
        zebrecon::TemporaryFile temp(dir / "out.png");
        std::ofstream(temp.path()) << "whole";
        temp.Commit();
    }
    // Commit turned the temporary file into the final one; its destructor then had to leave the
    // result alone.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.png"});
    EXPECT_EQ(zebtest::ReadText(dir / "out.png"), "whole");
}

TEST(AtomicWriteDeathTest, ASignalWhileWritingRemovesTheTemporaryFile) {
    ScratchDir dir;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The block runs in a child process, so the handlers and the signal do not touch the test
        // program. raise ends the child before temp is destroyed, which leaves the removal to the
        // handler. KilledBySignal also demands that the process dies of the signal itself and does
        // not merely exit with a status.
        EXPECT_EXIT(
            {
                zebrecon::RemoveTemporariesOnSignals();
                zebrecon::TemporaryFile temp(dir / "frame.raw");
                std::ofstream(temp.path()) << "half a frame";
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
        // Checked by the parent after the child has died; the directory is shared, so each signal
        // also starts from an empty one.
        EXPECT_TRUE(ListDir(dir.path()).empty()) << "signal " << signal;
    }
}

TEST(ReadingFiles, ReportsWhatIsWrongWithTheFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "d");
    EXPECT_THROW(zebrecon::ReadFileBytes(dir / "missing"), ToolError);
    EXPECT_THROW(zebrecon::ReadFileBytes(dir / "d"), ToolError);
    // A directory has no usable size, so it is refused here as it is when reading.
    EXPECT_THROW(zebrecon::FileSize(dir / "d"), ToolError);
    zebtest::WriteBytes(dir / "f", std::string(10, 'a'));
    EXPECT_EQ(zebrecon::FileSize(dir / "f"), 10u);
    EXPECT_EQ(zebrecon::ReadFileBytes(dir / "f").size(), 10u);
    EXPECT_EQ(zebrecon::ReadFileBytes(dir / "f", 10).size(), 10u);
    // The limit is inclusive: 10 bytes pass with a limit of 10 and are refused with 9, as an error
    // and not as a shortened result.
    EXPECT_THROW(zebrecon::ReadFileBytes(dir / "f", 9), ToolError);  // larger than the limit
}

}  // namespace

// Raw-frame size inference, sidecar files, frame listing and atomic writes,
// as the tool met them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "io_test_support.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/read_file.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/stream.h"

namespace {

using zebio::IoError;

// A fresh directory; `dir / "name"` is a path in it, as a string.
struct ScratchDir {
    // Set once when the object is made, so all paths built from it lie in the same directory.
    std::filesystem::path root = zebio_test::TestDir();
    std::string path() const { return root.string(); }
    std::string operator/(const std::string& name) const { return (root / name).string(); }
};

// Lists everything in the directory, hidden names and subdirectories included, so the write tests
// can see a temporary file that was left behind.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; without the sort the comparisons would depend on
    // the file system.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteBytes(const std::string& path, const std::string& bytes) { zebio_test::WriteText(path, bytes); }
std::string ReadText(const std::string& path) { return zebio_test::ReadAll(path); }

// The frames Recording lists, by path.
std::vector<std::string> ListRawFrames(const std::string& input, zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ) {
    zebio::RecordingOptions options;
    // Only a fallback: a sidecar beats it. That is why files of single-frequency size can be
    // listed below with the dual default, as long as a stream.yaml beside them says single.
    options.fallbackStream = stream;
    std::vector<std::string> paths;
    const zebio::Recording recording = zebio::Recording::Open(input, options);
    for (const zebio::RecordedFrame& f : recording.frames()) paths.push_back(f.path);
    return paths;
}

// One stream type and file size with the layout they must give. Width and height are those of the
// depth image, half those of a raw plane in each direction.
struct LayoutCase {
    zebapi::StreamType stream;
    std::uint64_t bytes;
    int width, height, planes;  // planes 0: the size must be refused
};

// A W x H depth image comes from planes of 2W x 2H 16-bit samples.
constexpr std::uint64_t Plane(int w, int h) { return 2ull * w * 2ull * h * 2ull; }

// The stream type fixes the number of planes first, and the size then picks the resolution. So
// 2457600 bytes, four planes of 640 x 480 samples, is a binned frame for the dual stream and an
// error for the single one. The sizes one byte over and one sample under show that no rounding
// takes place.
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

// InferLayout receives the size as a number and the name only for its messages, so no f.raw has to
// exist.
TEST(RawLayout, IsInferredFromTheFileSizeAndChecked) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(std::to_string(c.stream) + " / " + std::to_string(c.bytes) + " bytes");
        if (c.planes == 0) {
            try {
                zebio::InferLayout(c.stream, c.bytes, "f.raw");
                // Reached only if the call returned. ADD_FAILURE records this and lets the
                // remaining layouts run.
                ADD_FAILURE() << "size accepted";
            } catch (const IoError& e) {
                const std::string message = e.what();
                // rfind with start position 0 can match only at the very beginning, so this checks
                // a prefix.
                EXPECT_EQ(message.rfind("f.raw: wrong size", 0), 0u) << message;
                // The actual size must be in the message too, not just the sizes that would have
                // been right.
                EXPECT_NE(message.find(std::to_string(c.bytes) + " bytes"), std::string::npos) << message;
            }
            // A refused size has no layout to compare.
            continue;
        }
        const zebio::RawLayout layout = zebio::InferLayout(c.stream, c.bytes, "f.raw");
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.planes, c.planes);
        // The layout must account for the whole file: 4 planes of 1280 x 960 samples of 2 bytes
        // are 9830400 bytes.
        EXPECT_EQ(layout.Bytes(), c.bytes);
    }
}

// Covers the search for a sidecar and the reading of one separately: FindSidecar only returns a
// path, and ReadSidecar parses the file it is given without looking at any other.
TEST(Sidecar, OwnFileWinsOverTheDirectorysAndValuesAreParsed) {
    ScratchDir dir;
    // Empty files are enough, because finding a sidecar does not involve the frame's size.
    WriteBytes(dir / "a.raw", "");
    WriteBytes(dir / "b.raw", "");
    // Has to run before stream.yaml is written. An empty string means that no sidecar was found.
    EXPECT_EQ(zebio::FindSidecar(dir / "a.raw"), "");
    WriteBytes(dir / "stream.yaml", "stream: single\ndevice: model4\n");
    // The stream is given as a number here and by name in stream.yaml; both forms must be
    // understood.
    WriteBytes(dir / "a.raw.yaml", "stream: 0\nflip: horizontal\n");
    EXPECT_EQ(zebio::FindSidecar(dir / "a.raw"), dir / "a.raw.yaml");
    EXPECT_EQ(zebio::FindSidecar(dir / "b.raw"), dir / "stream.yaml");

    const zebio::StreamSpec own = zebio::ReadSidecar(dir / "a.raw.yaml");
    // The fields are optional, and ASSERT leaves the test before an unset one is dereferenced.
    ASSERT_TRUE(own.stream && own.flip);
    EXPECT_EQ(*own.stream, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_EQ(*own.flip, zebapi::FLIP_HORIZONTAL);
    // A field that the file does not mention stays unset; it is neither defaulted nor filled in
    // from stream.yaml.
    EXPECT_FALSE(own.device);
    const zebio::StreamSpec shared = zebio::ReadSidecar(dir / "stream.yaml");
    ASSERT_TRUE(shared.stream && shared.device);
    EXPECT_EQ(*shared.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(*shared.device, zebapi::DEVICE_MODEL_4);

    // What the tool writes, it reads back.
    zebio::WriteSidecar(dir / "c.yaml", zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::DEVICE_MODEL_1,
                           zebapi::FLIP_BOTH);
    const zebio::StreamSpec back = zebio::ReadSidecar(dir / "c.yaml");
    EXPECT_EQ(*back.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(*back.device, zebapi::DEVICE_MODEL_1);
    EXPECT_EQ(*back.flip, zebapi::FLIP_BOTH);
}

// Each bad text must give an IoError that starts with the sidecar's path and contains the given
// fragment.
TEST(Sidecar, BadContentNamesTheFileAndTheField) {
    const struct {
        const char* text;
        // A part of the message, not all of it. The last case ends at "line ", so the line number
        // reported for broken YAML is left open.
        const char* message;
    } cases[] = {
        {"stream: triple\n", "unknown stream 'triple'"},
        {"stream: dual\ncolour: red\n", "unknown field 'colour'"},
        {"device: 1.5\n", "field 'device': expected a name or a number"},
        // A list is deeper than a sidecar goes: refused before it is parsed.
        {"device: [1, 2]\n", "nested deeper than the format allows (more than 1 level) at line 1"},
        {"stream: dual\nflip: \"none\n", "not valid YAML: line "},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        // Each case overwrites the same file, so the expected prefix stays the same throughout.
        WriteBytes(dir / "stream.yaml", c.text);
        try {
            zebio::ReadSidecar(dir / "stream.yaml");
            // Runs only if ReadSidecar returned; the other cases are still tried.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(dir / "stream.yaml", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Uses one set of files for both kinds of input: the directory, which is filtered by extension,
// and a single path, which is not.
TEST(FrameList, IsTheFileOrTheSortedRawFilesOfADirectory) {
    ScratchDir dir;
    // Frames are checked as they are listed: these have a single-frequency frame's size.
    for (const char* name : {"f2.raw", "f10.raw", "f1.raw", "notes.txt"}) WriteBytes(dir / name, std::string(614400, 'x'));
    // This name ends in .yaml, so it must not be taken for a frame although it contains .raw.
    WriteBytes(dir / "f1.raw.yaml", "stream: single\n");
    WriteBytes(dir / "stream.yaml", "stream: single\n");
    std::filesystem::create_directory(dir / "sub.raw");  // a directory is not a frame
    const std::vector<std::string> frames = ListRawFrames(dir.path());
    // Names are compared as text, not as numbers: f10 comes before f2 because '1' sorts before
    // '2'.
    EXPECT_EQ(frames, (std::vector<std::string>{dir / "f1.raw", dir / "f10.raw", dir / "f2.raw"}));
    // A file named directly is taken whatever its extension, although the directory listing above
    // leaves notes.txt out. Its 614400 bytes still have to fit the stream.
    EXPECT_EQ(ListRawFrames(dir / "notes.txt", zebapi::STREAM_QVGA_SINGLE_FREQ), std::vector<std::string>{dir / "notes.txt"});
    EXPECT_THROW(ListRawFrames(dir / "missing.raw"), IoError);
    EXPECT_THROW(ListRawFrames(dir / "sub.raw"), IoError);  // holds no frames
}

// The contents go from 5 bytes to 14 and then to none, so a replacement that kept the tail of the
// old file would show.
TEST(AtomicWrite, CreatesAndReplacesWholeFiles) {
    ScratchDir dir;
    zebio::WriteFileAtomic(dir / "a.bin", std::string("first"));
    EXPECT_EQ(ReadText(dir / "a.bin"), "first");
    zebio::WriteFileAtomic(dir / "a.bin", std::string("second, longer"));
    EXPECT_EQ(ReadText(dir / "a.bin"), "second, longer");
    zebio::WriteFileAtomic(dir / "a.bin", std::string());
    EXPECT_EQ(ReadText(dir / "a.bin"), "");
    // Three writes leave one name, so no temporary file outlives its write.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.bin"});
}

TEST(AtomicWrite, AFailedWriteLeavesNothingBehind) {
    ScratchDir dir;
    // The final name is taken by a directory: the rename fails.
    std::filesystem::create_directory(dir / "taken.png");
    try {
        zebio::WriteFileAtomic(dir / "taken.png", std::string("data"));
        // FAIL ends the test here, as the checks below assume that the write was refused.
        FAIL() << "wrote over a directory";
    } catch (const IoError& e) {
        // The error names the file the caller asked for, not the temporary one.
        EXPECT_EQ(std::string(e.what()).rfind(dir / "taken.png: cannot write", 0), 0u) << e.what();
    }
    // The directory in the way survives and the temporary file is gone; the next check makes sure
    // that nothing was put inside it either.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"taken.png"});
    EXPECT_TRUE(ListDir(dir / "taken.png").empty());
    // The directory does not exist: nothing can be created.
    EXPECT_THROW(zebio::WriteFileAtomic(dir / "no/such/dir/a.bin", std::string("x")), IoError);
    // Not even the first missing parent directory is created on the way.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// The inner scopes matter: the file's fate is settled when the AtomicFile is destroyed, so the
// directory is listed once before and once after that point.
TEST(AtomicWrite, AnUncommittedTemporaryFileIsRemoved) {
    ScratchDir dir;
    {
        zebio::AtomicFile temp(dir / "out.png");
        temp.Write("half");
        // The data already sits in a file in the target's own directory before any commit.
        EXPECT_EQ(ListDir(dir.path()).size(), 1u);
    }  // an error on the way: never committed
    EXPECT_TRUE(ListDir(dir.path()).empty());
    {
        zebio::AtomicFile temp(dir / "out.png");
        temp.Write("whole");
        // Gives the data its final name. The destructor that runs at the end of this scope must
        // then leave the file alone.
        temp.Commit();
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.png"});
    EXPECT_EQ(ReadText(dir / "out.png"), "whole");
}

TEST(ReadingFiles, ReportsWhatIsWrongWithTheFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "d");
    // 1 << 20 is 1048576 bytes, far above the sizes used here, so these failures cannot come from
    // the limit.
    EXPECT_THROW(zebio::ReadFileBytes(dir / "missing", 1 << 20), IoError);
    EXPECT_THROW(zebio::ReadFileBytes(dir / "d", 1 << 20), IoError);
    EXPECT_THROW(zebio::RegularFileSize(dir / "d"), IoError);
    WriteBytes(dir / "f", std::string(10, 'a'));
    EXPECT_EQ(zebio::RegularFileSize(dir / "f"), 10u);
    EXPECT_EQ(zebio::ReadFileBytes(dir / "f", 1 << 20).size(), 10u);
    // The limit is inclusive: 10 bytes pass with a limit of 10 and fail with 9.
    EXPECT_EQ(zebio::ReadFileBytes(dir / "f", 10).size(), 10u);
    EXPECT_THROW(zebio::ReadFileBytes(dir / "f", 9), IoError);  // larger than the limit
}

}  // namespace

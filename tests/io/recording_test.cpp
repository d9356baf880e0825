// Recordings: frames listed in name order whatever the case of ".raw",
// entries that are no frames reported rather than dropped silently, the
// sidecar, calibration, colour frames and timestamps found beside them,
// frame ranges, and frames read whole into a reused buffer.
#include <unistd.h>

#include <functional>

#include "io_test_support.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/recording.h"

namespace {

using namespace zebio_test;

// Each test builds a small directory of frames, sidecars and companion files, opens it through
// zebio::Recording and compares what was found with what was written. Failures are checked by
// their exact message, so a change of wording in the library shows up here. The range test joins
// ParseFrameRange, which sees only the text, to Recording::Select, which knows how many frames
// there are. Frames hold a ramp of 16-bit samples whose start value tells them apart; at two bytes
// a sample, 640 x 480 gives 614400 bytes.
constexpr std::size_t kSingleBytes = 614400;  // one 640 x 480 plane

// Sample i holds first + i modulo 65536, so the first sample identifies the frame and the last
// shows whether all of it arrived. The size is given in bytes and halved into samples, so it
// should be even.
void WriteFrame(const fs::path& path, std::uint16_t first, std::size_t bytes = kSingleBytes) {
    std::vector<std::uint16_t> samples(bytes / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(first + i);
    zebio::WriteRawFrame(path.string(), samples.data(), samples.size());
}

TEST(Recording, ListsFramesInNameOrderAndReportsWhatIsNoFrame) {
    const fs::path dir = TestDir();
    WriteText(dir / "stream.yaml", "stream: single\nflip: vertical\n");
    // Written out of name order on purpose, so that the order of creation cannot pass for sorting.
    WriteFrame(dir / "b.raw", 2);
    WriteFrame(dir / "A.RAW", 1);
    WriteFrame(dir / "c.Raw", 3);
    WriteText(dir / "notes.txt", "x");
    WriteText(dir / ".hidden.raw", "x");
    fs::create_symlink(dir / "gone.raw", dir / "d.raw");  // dangling
    fs::create_symlink(dir / "b.raw", dir / "e.raw");     // a link to a frame is a frame
    fs::create_directory(dir / "f.raw");
    const zebio::Recording rec = zebio::Recording::Open(dir.string());
    std::vector<std::string> stems;
    for (const zebio::RecordedFrame& f : rec.frames()) stems.push_back(f.stem);
    EXPECT_EQ(stems, (std::vector<std::string>{"A", "b", "c", "e"}));
    // Only entries named like frames are reported: notes.txt and .hidden.raw appear neither here
    // nor among the frames.
    EXPECT_EQ(rec.skipped(), (std::vector<std::string>{(dir / "d.raw").string() + ": a link to a file that does not exist",
                                                       (dir / "f.raw").string() + ": not a regular file"}));
    EXPECT_EQ(rec.frame(0).stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(rec.frame(0).flip, zebapi::FLIP_VERTICAL);
    // The raw plane is 640 samples wide, yet the layout reports 320, half of that in the
    // single-frequency stream.
    EXPECT_EQ(rec.frame(0).layout.width, 320);
    EXPECT_EQ(rec.calibrationPath(), "");

    // Four frames have the indices 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(ErrorOf([&] { rec.frame(4); }), dir.string() + ": no frame 4 (the recording holds 4)");
    fs::remove_all(dir / "f.raw");
    // Removing e.raw takes away the link itself, which by now points to nothing because b.raw went
    // before it. The dangling d.raw stays, and the directory still counts as holding no frames.
    for (const char* name : {"A.RAW", "b.raw", "c.Raw", "e.raw"}) fs::remove(dir / name);
    EXPECT_EQ(ErrorOf([&] { zebio::Recording::Open(dir.string()); }), dir.string() + ": directory holds no raw frames (*.raw)");
    // Open also takes the path of a single entry; what was merely listed as skipped in a directory
    // is then an error.
    EXPECT_EQ(ErrorOf([&] { zebio::Recording::Open((dir / "d.raw").string()); }),
              (dir / "d.raw").string() + ": a link to a file that does not exist");
}

TEST(Recording, FindsCalibrationColourFramesTimestampsAndOwnSidecars) {
    const fs::path dir = TestDir();
    WriteText(dir / "stream.yaml", "stream: dual\ndevice: model4\n");
    // Four planes of 640 x 480 samples at two bytes: 4 * 307200 * 2 = 2457600.
    WriteFrame(dir / "frame_0000.raw", 0, 2457600);  // binned dual
    WriteFrame(dir / "frame_0001.raw", 0, kSingleBytes);
    WriteText(dir / "frame_0001.raw.yaml", "stream: single\n");  // its own sidecar wins
    WriteText(dir / "frame_0000.nv12", std::string(zebio::kNv12Bytes, 'c'));
    WriteText(dir / "calib.yaml", "x");
    zebio::WriteTimestamps((dir / "timestamps.csv").string(), {"frame_0000.raw", "frame_0001.raw"}, {0, 33333});
    const zebio::Recording rec = zebio::Recording::Open(dir.string());
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec.calibrationPath(), (dir / "calib.yaml").string());
    EXPECT_EQ(rec.frame(0).stream, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_EQ(rec.frame(0).device, zebapi::DEVICE_MODEL_4);
    EXPECT_EQ(rec.frame(0).layout.width, 320);
    EXPECT_EQ(rec.frame(1).stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    // The frame's own sidecar replaces stream.yaml as a whole: it names no device, and model4 is
    // not inherited from the directory.
    EXPECT_EQ(rec.frame(1).device, zebapi::DEVICE_MODEL_GENERIC);
    EXPECT_EQ(rec.frame(0).colorPath, (dir / "frame_0000.nv12").string());
    EXPECT_EQ(rec.frame(1).colorPath, "");
    EXPECT_EQ(rec.frame(1).timestampUs, 33333);
    std::vector<unsigned char> nv12;
    rec.ReadColorFrame(0, nv12);
    EXPECT_EQ(nv12.size(), zebio::kNv12Bytes);
    EXPECT_EQ(ErrorOf([&] { rec.ReadColorFrame(1, nv12); }),
              (dir / "frame_0001.raw").string() + ": no colour frame frame_0001.nv12 beside it");

    // Overrides beat the sidecars; a frame of the wrong size is named.
    zebio::RecordingOptions options;
    // The override applies to both frames. The 2457600 bytes of frame_0000 still fit a
    // dual-frequency frame, so the error falls on frame_0001 with its 614400.
    options.overrides.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    EXPECT_EQ(ErrorOf([&] { zebio::Recording::Open(dir.string(), options); }),
              (dir / "frame_0001.raw").string() +
                  ": wrong size for a dual-frequency frame: 614400 bytes, expected 9830400 bytes (4 planes of 1280 x 960) "
                  "or 2457600 bytes (4 planes of 640 x 480)");
    WriteText(dir / "timestamps.csv", "frame,timestamp_us\nframe_0000.raw,12x\n");
    EXPECT_EQ(ErrorOf([&] { zebio::Recording::Open(dir.string()); }),
              (dir / "timestamps.csv").string() + ": line 2: '12x' is not a whole number of microseconds");
}

TEST(Recording, FramesAreReadWholeIntoAReusedBuffer) {
    const fs::path dir = TestDir();
    WriteText(dir / "stream.yaml", "stream: single\n");
    WriteFrame(dir / "f0.raw", 100);
    WriteFrame(dir / "f1.raw", 200);
    const zebio::Recording rec = zebio::Recording::Open(dir.string());
    std::vector<std::uint16_t> samples;
    rec.ReadFrame(1, samples);
    ASSERT_EQ(samples.size(), kSingleBytes / 2);
    EXPECT_EQ(samples[0], 200);
    // The ramp wraps: 200 + 307199 = 307399, which is 45255 modulo 65536.
    EXPECT_EQ(samples.back(), static_cast<std::uint16_t>(200 + kSingleBytes / 2 - 1));
    // Kept to show that the second read fills the same storage; an equal size needs no new
    // allocation.
    const std::uint16_t* buffer = samples.data();
    rec.ReadFrame(0, samples);
    EXPECT_EQ(samples.data(), buffer) << "reallocated for a frame of the same size";
    EXPECT_EQ(samples[0], 100);
    // A file that changed after the recording was opened is refused, not half used.
    WriteText(dir / "f1.raw", std::string(1000, 'x'));
    EXPECT_EQ(ErrorOf([&] { rec.ReadFrame(1, samples); }),
              (dir / "f1.raw").string() + ": file changed size while being read (shorter than 614400 bytes)");
    // One sample too many: the expected 614400 bytes are all there, so only a check for data
    // beyond them catches this.
    WriteText(dir / "f1.raw", std::string(kSingleBytes + 2, 'x'));
    EXPECT_EQ(ErrorOf([&] { rec.ReadFrame(1, samples); }),
              (dir / "f1.raw").string() + ": file changed size while being read (longer than 614400 bytes)");
}

// LAST is included and may lie past the end: 3:100 over 5 frames gives 3 and 4. An omitted FIRST
// means 0, an omitted LAST the final frame, and a lone number selects just that frame. With 1:8:3
// the steps are 1, 4 and 7, as 10 would pass 8.
TEST(FrameRange, ParsesAndSelects) {
    const struct {
        const char* text;
        std::size_t frames;
        std::vector<std::size_t> selected;
    } cases[] = {
        {"0:3", 10, {0, 1, 2, 3}},   {"2:", 5, {2, 3, 4}},      {":4:2", 10, {0, 2, 4}},
        {"1:8:3", 10, {1, 4, 7}},    {"7", 10, {7}},            {"3:100", 5, {3, 4}},
        {"::4", 9, {0, 4, 8}},       {"0:", 1, {0}},
    };
    const fs::path dir = TestDir();
    WriteText(dir / "stream.yaml", "stream: single\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Numbering from 100 gives each name three digits, so name order equals numeric order and
        // index i is the i-th file written.
        for (std::size_t i = 0; i < c.frames; ++i) WriteFrame(dir / ("f" + std::to_string(100 + i) + ".raw"), 0);
        const zebio::Recording rec = zebio::Recording::Open(dir.string());
        EXPECT_EQ(rec.Select(zebio::ParseFrameRange(c.text, "--frames")), c.selected);
        // The cases share one directory; a frame left behind would raise the next case's count.
        for (std::size_t i = 0; i < c.frames; ++i) fs::remove(dir / ("f" + std::to_string(100 + i) + ".raw"));
    }
    // These fail on the text alone, before any recording is involved. The last number exceeds the
    // largest 64-bit value, about 1.8e19.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"a:3", "--frames: expected FIRST:LAST[:STEP] with whole numbers from 0"},
        {"1:2:3:4", "--frames: expected FIRST:LAST[:STEP] with whole numbers from 0"},
        {"-1:3", "--frames: expected FIRST:LAST[:STEP] with whole numbers from 0"},
        {"1:5:0", "--frames: the step must be at least 1"},
        {"5:2", "--frames: LAST is before FIRST"},
        {"", "--frames: expected FIRST:LAST[:STEP] with whole numbers from 0"},
        {"99999999999999999999", "--frames: number too large"},
    };
    for (const auto& b : bad) EXPECT_EQ(ErrorOf([&] { zebio::ParseFrameRange(b.text, "--frames"); }), b.error);
    WriteFrame(dir / "only.raw", 0);
    const zebio::Recording one = zebio::Recording::Open(dir.string());
    // The text 1: is valid, so the parse succeeds and Select raises the error, still naming the
    // option passed to the parser. A FIRST beyond the last frame is an error, unlike a LAST beyond
    // it.
    EXPECT_EQ(ErrorOf([&] { one.Select(zebio::ParseFrameRange("1:", "--frames")); }),
              "--frames: selects no frame: the inputs hold 1 frame (0)");
}

}  // namespace

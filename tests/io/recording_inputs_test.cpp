// Recordings of several inputs as a frame command opens them: files and
// directories listed in turn with each file once, a range that keeps only
// its frames (the others are never checked), bad frames set aside on
// request, and the calibration beside the frames: found, refused when the
// frames disagree, and refused when it is made for another stream or camera
// model. Also the files of a recording in an output directory, glob patterns
// and colour frames named by an option.
#include <unistd.h>

#include "io_test_support.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/recording.h"

namespace {

using namespace zebio_test;

// Each test lays out a small directory of frames, calibrations, links or colour files, then opens
// or lists it through the io library and compares names, positions, the calibration in use or the
// refusal message. Frames are zero-filled to the exact size of their stream. The order of steps
// inside a test matters: some spoil or remove files after the checks that need them whole. Long
// messages are often compared by their start, using rfind at position 0.
constexpr std::size_t kSingleBytes = 614400;   // one 640 x 480 plane
// Two bytes per value: 1280 * 960 * 2 * 4 = 9830400, and likewise 640 * 480 * 2 = 614400 above.
constexpr std::size_t kDualBytes = 9830400;    // four 1280 x 960 planes

// Without a size this makes a single-frequency frame; dual-frequency ones must pass kDualBytes.
void WriteFrame(const fs::path& path, std::size_t bytes = kSingleBytes) { WriteText(path, std::string(bytes, '\0')); }

// Joins stem and position into text such as "f3@0", so one comparison covers which frames were
// kept, their order and their numbering.
std::vector<std::string> StemsAndPositions(const zebio::Recording& rec) {
    std::vector<std::string> names;
    for (const zebio::RecordedFrame& f : rec.frames()) names.push_back(f.stem + "@" + std::to_string(f.position));
    return names;
}

// Sets just the device and the stream, the two things the calibration checks below turn on.
void WriteCalibration(const fs::path& path, zebapi::DeviceType device, zebapi::StreamType stream) {
    zebio::CalibrationSet set;
    set.device = device;
    set.stream = stream;
    zebio::WriteCalibrationFile(path.string(), set);
}

TEST(RecordingInputs, AreListedInTurnEachFileOnceAndSelectedByRange) {
    const fs::path dir = TestDir();
    fs::create_directory(dir / "rec");
    // No stream override is set in this test, and the file is not itself counted as a frame.
    WriteText(dir / "rec/stream.yaml", "stream: single\n");
    for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) WriteFrame(dir / "rec" / (std::string(name) + ".raw"));
    const std::string rec = (dir / "rec").string();
    // The frame named first keeps its place; the directory adds the rest.
    zebio::Recording all = zebio::Recording::Open({rec + "/f3.raw", rec, "./" + fs::relative(rec + "/f1.raw").string()});
    // f1.raw is named again in another spelling, relative and with "./", and still counts once, so
    // duplicates are not found by comparing the text of the paths.
    EXPECT_EQ(StemsAndPositions(all), (std::vector<std::string>{"f3@0", "f0@1", "f1@2", "f2@3", "f4@4"}));
    EXPECT_EQ(all.directory(), rec);

    // Frames outside the range are not checked: a bad one there is harmless.
    WriteText(dir / "rec/f4.raw", "short");
    zebio::RecordingOptions options;
    // Both ends are included: 1:3 selects f1, f2 and f3. Their positions still count from the
    // start of the whole list.
    options.frames = zebio::ParseFrameRange("1:3", "--frames");
    EXPECT_EQ(StemsAndPositions(zebio::Recording::Open(rec, options)),
              (std::vector<std::string>{"f1@1", "f2@2", "f3@3"}));
    // An open range reaches to the last frame, but this one starts at 9 while the positions end at
    // 4, so nothing is left.
    options.frames = zebio::ParseFrameRange("9:", "--frames 9:");
    // This text heads the message. Its own colon and the separator after it give the double colon
    // expected below.
    options.framesOrigin = "--frames 9:";
    EXPECT_EQ(ErrorOf([&] { zebio::Recording::Open(rec, options); }),
              "--frames 9:: selects no frame: the inputs hold 5 frames (0..4)");
    // Without a range every frame is checked again, so the short f4.raw now counts.
    options.frames.reset();
    // By default one bad frame refuses the whole recording.
    EXPECT_EQ(ErrorOf([&] { zebio::Recording::Open(rec, options); }).rfind(rec + "/f4.raw: wrong size", 0), 0u);
    // Set aside instead, with the reason; the good frames keep their positions.
    options.keepBadFrames = true;
    const zebio::Recording kept = zebio::Recording::Open(rec, options);
    EXPECT_EQ(StemsAndPositions(kept), (std::vector<std::string>{"f0@0", "f1@1", "f2@2", "f3@3"}));
    ASSERT_EQ(kept.rejected().size(), 1u);
    EXPECT_EQ(kept.rejected()[0].path, rec + "/f4.raw");
    EXPECT_EQ(kept.rejected()[0].reason.rfind(rec + "/f4.raw: wrong size for a single-frequency frame", 0), 0u)
        << kept.rejected()[0].reason;
}

TEST(RecordingInputs, UseTheCalibrationBesideTheFramesOrTheOneNamed) {
    const fs::path dir = TestDir();
    for (const char* sub : {"cal", "other", "bare"}) fs::create_directory(dir / sub);
    // Model 4 is not the generic model, so the device of a frame shows whether this calibration
    // was applied.
    WriteCalibration(dir / "cal/calib.yaml", zebapi::DEVICE_MODEL_4, zebapi::STREAM_VGA_DUAL_FREQ);
    WriteFrame(dir / "cal/a.raw", kDualBytes);
    WriteFrame(dir / "bare/b.raw", kDualBytes);
    zebio::RecordingOptions options;
    options.useCalibration = true;
    // Found beside the frames: read, and its stream and model are the frames'.
    const zebio::Recording found = zebio::Recording::Open((dir / "cal").string(), options);
    // True because the file was found beside the frames; a calibration named in the options gives
    // false, as the last case of the table shows.
    EXPECT_TRUE(found.calibrationFound());
    EXPECT_EQ(found.calibrationPath(), (dir / "cal/calib.yaml").string());
    ASSERT_TRUE(found.calibration());
    EXPECT_EQ(found.frame(0).device, zebapi::DEVICE_MODEL_4);
    EXPECT_EQ(found.frame(0).layout.width, 640);
    // Without useCalibration the file is only named, not read or applied.
    zebio::RecordingOptions dual;
    // The calibration is not read this time, so the stream has to come from the override, and the
    // device falls back to the generic model.
    dual.overrides.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    const zebio::Recording named = zebio::Recording::Open((dir / "cal").string(), dual);
    EXPECT_EQ(named.calibrationPath(), (dir / "cal/calib.yaml").string());
    EXPECT_FALSE(named.calibration());
    EXPECT_EQ(named.frame(0).device, zebapi::DEVICE_MODEL_GENERIC);

    // Inputs, calibration names and the start of each error are relative to dir; the loop puts dir
    // in front. Paths in the middle of a message are written out in full here.
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::optional<zebapi::DeviceType> device;  // override
        std::string calibration;                   // named file
        std::string error;                         // start of the message; "" when accepted
    } cases[] = {
        {"OtherModelFound", {"cal"}, zebapi::DEVICE_MODEL_1, "",
         "cal/calib.yaml: calibration for the model4 camera model, but " + (dir / "cal/a.raw").string() +
             " is a model1 frame (from --device) (found beside the frames; choose another with --calib)"},
        {"OtherStreamNamed", {"bare"}, std::nullopt, "single.yaml",
         "single.yaml: calibration for the single-frequency stream, but " + (dir / "bare/b.raw").string() +
             " is a dual-frequency frame"},
        {"OneWithOneWithout", {"cal", "bare"}, std::nullopt, "",
         "bare/b.raw: has no calib.yaml beside it, while other frames use " + (dir / "cal/calib.yaml").string()},
        {"TwoDifferent", {"cal", "other"}, std::nullopt, "",
         "other/calib.yaml: the frames come with different calibration files (also " +
             (dir / "cal/calib.yaml").string()},
        {"NamedWinsOverFound", {"cal", "other"}, std::nullopt, "generic.yaml", ""},
    };
    // Written after the table, which holds only text, but before the loop opens anything.
    // single.yaml is for the wrong stream on purpose.
    WriteCalibration(dir / "single.yaml", zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_QVGA_SINGLE_FREQ);
    WriteCalibration(dir / "generic.yaml", zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    // A generic calibration, unlike the model 4 one in cal, so opening both directories together
    // brings two that disagree.
    WriteCalibration(dir / "other/calib.yaml", zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    WriteFrame(dir / "other/c.raw", kDualBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's device or calibration file from reaching the
        // next.
        zebio::RecordingOptions o = options;
        o.overrides.stream = zebapi::STREAM_VGA_DUAL_FREQ;
        o.overrides.device = c.device;
        // With no name given, the field stays unset and the search beside the frames takes place.
        if (!c.calibration.empty()) o.calibrationFile = (dir / c.calibration).string();
        std::vector<std::string> inputs;
        for (const std::string& input : c.inputs) inputs.push_back((dir / input).string());
        const std::string error = ErrorOf([&] {
            const zebio::Recording rec = zebio::Recording::Open(inputs, o);
            // These checks run only where Open accepts the inputs, in NamedWinsOverFound. There
            // generic.yaml decides, so frame 0 is generic even though its own directory holds a
            // model 4 calibration.
            EXPECT_FALSE(rec.calibrationFound());
            EXPECT_EQ(rec.frame(0).device, zebapi::DEVICE_MODEL_GENERIC);
        });
        if (c.error.empty()) EXPECT_EQ(error, "");
        else EXPECT_EQ(error.rfind((dir / c.error).string(), 0), 0u) << error;
    }
}

TEST(RecordingInputs, GlobPatternsAreExpandedInNameOrder) {
    const fs::path dir = TestDir();
    // b.raw is created before a.raw, so that the order of creation cannot pass for name order.
    for (const char* name : {"b.raw", "a.raw", "c.txt", "odd*.raw"}) WriteText(dir / name, "x");
    const std::string d = dir.string();
    // Sorting applies within one pattern; c.txt stays last because it was the second argument.
    EXPECT_EQ(zebio::ExpandPatterns({d + "/*.raw", d + "/c.txt"}),
              (std::vector<std::string>{d + "/a.raw", d + "/b.raw", d + "/odd*.raw", d + "/c.txt"}));
    // A file whose name holds a wildcard is that file.
    EXPECT_EQ(zebio::ExpandPatterns({d + "/odd*.raw"}), std::vector<std::string>{d + "/odd*.raw"});
    // A pattern that matches nothing is an error, not an empty list.
    EXPECT_EQ(ErrorOf([&] { zebio::ExpandPatterns({d + "/z?.raw"}); }), d + "/z?.raw: no file matches this pattern");
}

TEST(RecordingFiles, AreFoundInAnyCaseAndRemovedWithoutTouchingOthers) {
    const fs::path dir = TestDir();
    for (const char* name : {"f1.raw", "F0.RAW", "f1.raw.yaml", "f1.nv12", "calib.yaml", "stream.yaml", "notes.txt"})
        WriteText(dir / name, "x");
    fs::create_directory(dir / "sub.raw");
    // A link whose target does not exist; it is listed all the same, while the directory sub.raw
    // is not.
    fs::create_symlink(dir / "gone", dir / "dangling.raw");
    const std::string d = dir.string();
    const std::vector<std::string> files = zebio::RecordingFilesIn(d);
    // Names sort by byte value, so the capital F0.RAW comes before the lower-case names.
    EXPECT_EQ(files, (std::vector<std::string>{d + "/F0.RAW", d + "/dangling.raw", d + "/f1.nv12", d + "/f1.raw",
                                               d + "/f1.raw.yaml"}));
    // Files and links go; a directory under one of the names is not ours.
    zebio::RemoveFiles(files);
    // Neither the directory nor the missing path may raise an error; an exception here would fail
    // the test.
    zebio::RemoveFiles({d + "/sub.raw", d + "/missing.raw"});
    EXPECT_TRUE(zebio::RecordingFilesIn(d).empty());
    EXPECT_TRUE(fs::is_directory(dir / "sub.raw"));
    EXPECT_TRUE(fs::exists(dir / "calib.yaml"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    // A directory that does not exist is refused, so it cannot be mistaken for one without
    // recordings.
    EXPECT_EQ(ErrorOf([&] { zebio::RecordingFilesIn(d + "/none"); }).rfind(d + "/none: cannot list directory", 0), 0u);

    // A complete output is a non-empty regular file (or a link to one).
    WriteText(dir / "empty.png", "");
    // The link counts as complete because its target, notes.txt, holds one byte.
    fs::create_symlink(dir / "notes.txt", dir / "link.png");
    EXPECT_TRUE(zebio::IsCompleteFile(d + "/notes.txt"));
    EXPECT_TRUE(zebio::IsCompleteFile(d + "/link.png"));
    EXPECT_FALSE(zebio::IsCompleteFile(d + "/empty.png"));
    EXPECT_FALSE(zebio::IsCompleteFile(d + "/sub.raw"));
    EXPECT_FALSE(zebio::IsCompleteFile(d + "/missing.png"));
    EXPECT_EQ(zebio::JoinPath(d, "x.png"), d + "/x.png");
    // An empty directory must add no slash, as "/x.png" would point to the root. DirectoryOf below
    // gives the empty directory back for a bare name.
    EXPECT_EQ(zebio::JoinPath("", "x.png"), "x.png");
    EXPECT_EQ(zebio::DirectoryOf(d + "/x.png"), d);
    EXPECT_EQ(zebio::DirectoryOf("x.png"), "");
}

TEST(ColorFrames, AreBesideTheFrameInADirectoryOrOneFileForAll) {
    const fs::path dir = TestDir();
    fs::create_directory(dir / "colour");
    WriteFrame(dir / "f.raw");
    // NV12 takes one and a half bytes per pixel: 1920 * 1080 * 3 / 2 = 3110400.
    WriteText(dir / "colour/f.nv12", std::string(zebio::kNv12Bytes, 'c'));
    WriteText(dir / "short.nv12", std::string(100, 'c'));
    zebio::RecordingOptions options;
    // Nothing beside f.raw tells its stream, so the option has to.
    options.overrides.stream = zebapi::STREAM_QVGA_SINGLE_FREQ;
    const zebio::Recording rec = zebio::Recording::Open(dir.string(), options);
    const std::string d = dir.string();
    // The path is formed without looking for the file: f.nv12 does not exist here, as the last
    // check confirms.
    EXPECT_EQ(zebio::ColorFramePath(rec.frame(0)), d + "/f.nv12");
    // For a directory the frame's stem picks the file in it; the path of a file, as in the next
    // check, is taken as it stands whatever the stem.
    EXPECT_EQ(zebio::ColorFramePath(rec.frame(0), d + "/colour"), d + "/colour/f.nv12");
    EXPECT_EQ(zebio::ColorFramePath(rec.frame(0), d + "/short.nv12"), d + "/short.nv12");
    std::vector<unsigned char> nv12;
    rec.ReadColorFrame(0, nv12, d + "/colour");
    EXPECT_EQ(nv12.size(), zebio::kNv12Bytes);
    EXPECT_EQ(ErrorOf([&] { zebio::CheckColorFrame(d + "/short.nv12"); }),
              d + "/short.nv12: wrong size for a 1920 x 1080 NV12 colour frame: 100 bytes, expected 3110400");
    // Reading and checking must refuse a bad file with the same message, so the two are compared
    // with each other.
    EXPECT_EQ(ErrorOf([&] { rec.ReadColorFrame(0, nv12, d + "/short.nv12"); }),
              ErrorOf([&] { zebio::CheckColorFrame(d + "/short.nv12"); }));
    // The end of this message is the system's own text for a missing file.
    EXPECT_EQ(ErrorOf([&] { zebio::CheckColorFrame(d + "/f.nv12"); }), d + "/f.nv12: cannot read: No such file or directory");
}

}  // namespace

// The tool's files as a user meets them: a full disk never leaves a
// truncated output, mirrored recordings give upright clouds and
// registrations, every output format and choice of outputs, calibration
// checks by field, hostile input files refused in one line, frames named
// in upper case or by dangling links reported, and the temporaries of a
// killed run cleaned by the next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"
#include "zebreconstruction/io/image_files.h"

namespace {

using zebtest::ListDir;
using zebtest::ReadText;
using zebtest::RunTool;
using zebtest::ScratchDir;
using zebtest::ToolResult;
using zebtest::WriteBytes;

// 307200, the number of pixels in a full depth image and so the number of vertices in a cloud that
// keeps a point for every pixel.
constexpr std::size_t kPixels = 640 * 480;

// The points of a binary PLY written by the tool: x y z per vertex, and the
// number of bytes each vertex takes.
struct Ply {
    std::size_t vertices = 0;
    bool colored = false;
    // Three floats per vertex in file order: vertex i is at 3 * i to 3 * i + 2. Stays empty when
    // the file is incomplete.
    std::vector<float> xyz;
    // Laid out like xyz, and filled only for a coloured cloud.
    std::vector<unsigned char> rgb;
    bool complete = false;  // the body holds exactly the declared vertices
};

// Works out the record size from the header, checks the body's length against it and only then
// copies points. A file without a header end gives an empty Ply; one of the wrong length keeps its
// declared vertex count but has no points and complete false.
Ply ReadBinaryPly(const std::string& path) {
    const std::string bytes = ReadText(path);
    Ply ply;
    const std::size_t end = bytes.find("end_header\n");
    if (end == std::string::npos) return ply;
    const std::string header = bytes.substr(0, end);
    std::smatch m;
    // Without a vertex line the count stays 0, and the file then counts as complete only if
    // nothing follows the header.
    if (std::regex_search(header, m, std::regex("element vertex ([0-9]+)"))) ply.vertices = std::stoul(m[1]);
    ply.colored = header.find("property uchar red") != std::string::npos;
    // Three 4-byte floats make 12 bytes, and the red, green and blue bytes bring it to 15.
    const std::size_t record = ply.colored ? 15 : 12;
    // 11 is the length of "end_header" with its newline, so body is the offset of the first
    // vertex.
    const std::size_t body = end + 11;
    // Equality catches surplus bytes as well as missing ones. An uncoloured cloud of 307200
    // vertices must have exactly 3686400 bytes after its header.
    ply.complete = bytes.size() == body + ply.vertices * record;
    if (!ply.complete) return ply;
    for (std::size_t i = 0; i < ply.vertices; ++i) {
        float p[3];
        // Copied rather than read through a float pointer, since a record may start at any offset,
        // all the more with 15-byte records. The floats are taken in the host's byte order.
        std::memcpy(p, bytes.data() + body + i * record, 12);
        ply.xyz.insert(ply.xyz.end(), p, p + 3);
        if (ply.colored)
            ply.rgb.insert(ply.rgb.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body + i * record + 12),
                           bytes.begin() + static_cast<std::ptrdiff_t>(body + i * record + 15));
    }
    return ply;
}

// Holds three simulated recordings, one unflipped and two mirrored, which the tests only read.
// Suites that derive from it make their own set.
class FileRecordings : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        for (const char* flip : {"none", "vertical", "horizontal"}) {
            // Each recording goes into a directory named after its flip and holds two frames. The
            // full-disk test needs the second one to overflow the disk.
            const ToolResult r = RunTool({"simulate", "--out", *dir / flip, "--flip", flip, "--frames", "2"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::string Rec(const std::string& flip) { return *dir / flip; }
    // This is the unflipped recording's calibration, whatever recording it is used with; the
    // mirrored ones are processed with it too.
    static std::string Calib() { return *dir / "none/calib.yaml"; }
    static std::unique_ptr<ScratchDir> dir;
};
std::unique_ptr<ScratchDir> FileRecordings::dir;

// --- a full disk ---------------------------------------------------------------------

class FullDisk : public FileRecordings {
protected:
    // Gives each test a file system of 5 MB of its own. Where mounting is not permitted the test
    // is skipped, which keeps its body from running and filling the real disk.
    void SetUp() override {
        m_mount = std::make_unique<ScratchDir>();
        if (::mount("tmpfs", m_mount->path().c_str(), "tmpfs", 0, "size=5m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the full-disk tests need root and mount permission";
        // TearDown runs even after a skip, so it needs to know whether there is anything to
        // unmount.
        m_mounted = true;
    }
    void TearDown() override {
        // The unmount comes before the fixture destroys the scratch directory, because a directory
        // in use as a mount point cannot be removed. MNT_DETACH takes it out of the tree at once,
        // even if something still holds a file open there.
        if (m_mounted) ::umount2(m_mount->path().c_str(), MNT_DETACH);
    }
    std::unique_ptr<ScratchDir> m_mount;
    bool m_mounted = false;
};

// The tmpfs holds 5242880 bytes. A binary cloud takes 3686400 plus its header, which leaves about
// 1.5 MB for a second one of the same size.
TEST_F(FullDisk, CloudsStopAtTheFileThatDoesNotFitAndNameTheReason) {
    // Each cloud is about 3.7 MB (binary) or 4.6 MB (the library's ASCII):
    // the second frame's cloud does not fit in 5 MB. One worker, so that the
    // frames are written one after the other.
    for (const char* format : {"ply", "save-point-cloud"}) {
        SCOPED_TRACE(format);
        const std::string out = m_mount->path() + "/" + format;
        // The input is the whole recording rather than one frame, so frame_0000 is written first
        // and frame_0001 is the one that must fail.
        const ToolResult r = RunTool({"cloud", Rec("none"), "-c", Calib(), "-o", out, "--format", format, "-j", "1"});
        EXPECT_EQ(r.exitCode, 1);
        // The message has to give the final file name, not that of a temporary, together with the
        // system's own text for a full disk.
        EXPECT_NE(r.err.find("zebrecon: error: " + out + "/frame_0001.ply: cannot write: No space left on device"),
                  std::string::npos)
            << r.err;
        for (const std::string& name : ListDir(out)) {
            // The tool's temporaries have names that start with a dot, so one left behind after
            // the failed write shows up here.
            EXPECT_NE(name[0], '.') << "temporary left: " << name;
            if (std::string(format) == "ply") {
                // What remains is the frame that did fit, and it must be whole. A truncated second
                // cloud would fail here.
                EXPECT_TRUE(ReadBinaryPly(out + "/" + name).complete) << name << " is truncated";
            } else {
                // The library's ASCII PLY: nine header lines and one line per pixel.
                const std::string text = ReadText(out + "/" + name);
                EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), 9 + kPixels);
            }
        }
        // Frees the space for the next format. Otherwise its first frame would already fail, and
        // the error would name frame_0000 instead of frame_0001.
        std::filesystem::remove_all(out);
    }
}

// Which of the demo's files meets the full disk is left open: the error is checked for its reason
// only, and whatever is present must be whole.
TEST_F(FullDisk, TheDemoLeavesOnlyWholeFiles) {
    const std::string out = m_mount->path() + "/demo";
    const ToolResult r = RunTool({"demo", "--out", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": cannot write: No space left on device"), std::string::npos) << r.err;
    for (const std::string& name : ListDir(out)) {
        EXPECT_NE(name[0], '.') << "temporary left: " << name;
        const std::string path = out + "/" + name;
        // The demo's cloud is ASCII, so it is checked by its number of lines: 9 + 307200 = 307209.
        // The other files are images and are checked by decoding them.
        if (name == "cloud.ply") {
            const std::string text = ReadText(path);
            EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), 9 + kPixels);
        } else {
            // imread reports an undecodable file by returning an empty image, not by throwing.
            EXPECT_FALSE(cv::imread(path, cv::IMREAD_UNCHANGED).empty()) << name << " does not decode";
        }
    }
}

// --- orientation ---------------------------------------------------------------------

TEST_F(FileRecordings, MirroredRecordingsGiveTheUprightCloudAndRegistration) {
    ScratchDir out;
    for (const char* flip : {"none", "vertical", "horizontal"}) {
        const ToolResult c = RunTool({"cloud", Rec(flip) + "/frame_0000.raw", "-c", Calib(), "-o", out / flip, "--no-filter"});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        const ToolResult g = RunTool({"register", Rec(flip) + "/frame_0000.raw", "-c", Calib(), "-o", out / flip,
                                      "--no-filter", "--outputs", "depth"});
        ASSERT_EQ(g.exitCode, 0) << g.err;
    }
    const Ply upright = ReadBinaryPly(out / "none/frame_0000.ply");
    const cv::Mat uprightRegistered = cv::imread(out / "none/frame_0000_registered_depth.png", cv::IMREAD_UNCHANGED);
    // With a vertex for every pixel, index i means the same pixel in both clouds, so points can be
    // compared without searching for neighbours.
    ASSERT_EQ(upright.vertices, kPixels);
    for (const char* flip : {"vertical", "horizontal"}) {
        SCOPED_TRACE(flip);
        const Ply mirrored = ReadBinaryPly(out / flip + "/frame_0000.ply");
        ASSERT_EQ(mirrored.vertices, kPixels);
        std::size_t both = 0, far = 0;
        for (std::size_t i = 0; i < kPixels; ++i) {
            // A point whose z is not positive counts as having no depth. It is left out if either
            // cloud lacks it, because there is no distance to measure.
            if (upright.xyz[3 * i + 2] <= 0 || mirrored.xyz[3 * i + 2] <= 0) continue;
            ++both;
            const float dz = mirrored.xyz[3 * i + 2] - upright.xyz[3 * i + 2];
            const float dy = mirrored.xyz[3 * i + 1] - upright.xyz[3 * i + 1];
            const float dx = mirrored.xyz[3 * i] - upright.xyz[3 * i];
            // Adds 1 when the points lie more than 2 mm apart in space. The test is on the whole
            // distance, so a sideways shift counts as much as a depth error.
            far += std::sqrt(dx * dx + dy * dy + dz * dz) > 2.0f;
        }
        // More than 153600 pairs must have been compared, so that close agreement of a few points
        // cannot carry the test.
        EXPECT_GT(both, kPixels / 2);
        // Fewer than one point in a thousand may be off: with 200000 pairs, at most 199.
        EXPECT_LT(double(far) / double(both), 0.001) << far << " of " << both << " points more than 2 mm off";
        const cv::Mat registered = cv::imread(out / flip + "/frame_0000_registered_depth.png", cv::IMREAD_UNCHANGED);
        std::size_t seen = 0, off = 0;
        for (int r = 0; r < registered.rows; ++r)
            for (int c = 0; c < registered.cols; ++c) {
                // Held as int so that the difference below can go negative; unsigned 16-bit
                // results would wrap.
                const int a = uprightRegistered.at<std::uint16_t>(r, c), b = registered.at<std::uint16_t>(r, c);
                // Pixels holding 0 or 1 in either image are not compared as depths.
                if (a <= 1 || b <= 1) continue;
                ++seen;
                off += std::abs(a - b) > 2;
            }
        EXPECT_GT(seen, registered.total() / 4);
        // The share allowed is five times that of the clouds, 5 pixels in a thousand.
        EXPECT_LT(double(off) / double(seen), 0.005) << off << " of " << seen << " registered pixels more than 2 mm off";
    }
}

// --- formats and outputs -------------------------------------------------------------

TEST_F(FileRecordings, CloudFormatsLayoutsUnitsAndColour) {
    ScratchDir out;
    const std::string frame = Rec("none") + "/frame_0000.raw";
    ASSERT_EQ(RunTool({"cloud", frame, "-c", Calib(), "-o", out / "mm"}).exitCode, 0);
    ASSERT_EQ(RunTool({"cloud", frame, "-c", Calib(), "-o", out / "m", "--units", "m", "--valid-only"}).exitCode, 0);
    const Ply mm = ReadBinaryPly(out / "mm/frame_0000.ply");
    const Ply m = ReadBinaryPly(out / "m/frame_0000.ply");
    ASSERT_EQ(mm.vertices, kPixels);
    // Builds the expected metre cloud from the millimetre one: points with positive z, in their
    // order, each coordinate divided by 1000 in double and then rounded to float. A z of 1234.5
    // becomes 1.2345.
    std::vector<float> valid;
    for (std::size_t i = 0; i < kPixels; ++i)
        if (mm.xyz[3 * i + 2] > 0)
            for (int k = 0; k < 3; ++k) valid.push_back(static_cast<float>(double(mm.xyz[3 * i + k]) / 1000.0));
    ASSERT_EQ(m.xyz.size(), valid.size());
    // Exact equality, so a changed order, or a division done in float with another rounding, would
    // fail.
    EXPECT_EQ(m.xyz, valid);

    ASSERT_EQ(RunTool({"cloud", frame, "-c", Calib(), "-o", out / "pcd", "--format", "pcd", "--valid-only"}).exitCode, 0);
    const std::string pcd = ReadText(out / "pcd/frame_0000.pcd");
    // Dropping points destroys the image grid, so the PCD must be declared as a single row: WIDTH
    // is the number of points, three floats each, and HEIGHT is 1.
    EXPECT_NE(pcd.find("WIDTH " + std::to_string(valid.size() / 3) + "\nHEIGHT 1\n"), std::string::npos);
    ASSERT_EQ(RunTool({"cloud", frame, "-c", Calib(), "-o", out / "ascii", "--format", "ply-ascii"}).exitCode, 0);
    EXPECT_EQ(ReadText(out / "ascii/frame_0000.ply").rfind("ply\nformat ascii 1.0\n", 0), 0u);

    // Colour from the colour frame beside the raw frame; the points the
    // colour camera does not see are kept black or dropped.
    ASSERT_EQ(RunTool({"cloud", frame, "-c", Calib(), "-o", out / "rgb", "--color", "--valid-only"}).exitCode, 0);
    // Differs from the run before only in --hidden, so any difference in the number of vertices
    // comes from the points the colour camera cannot see.
    ASSERT_EQ(RunTool({"cloud", frame, "-c", Calib(), "-o", out / "seen", "--color", "--valid-only", "--hidden", "drop"})
                  .exitCode,
              0);
    const Ply rgb = ReadBinaryPly(out / "rgb/frame_0000.ply");
    const Ply seen = ReadBinaryPly(out / "seen/frame_0000.ply");
    ASSERT_TRUE(rgb.colored && seen.colored);
    // By default hidden points stay in the cloud, so colour does not change the count of valid
    // points.
    EXPECT_EQ(rgb.vertices, valid.size() / 3);
    EXPECT_LT(seen.vertices, rgb.vertices);
    // Together with the line above this brackets the result: some points must be dropped, but
    // fewer than half.
    EXPECT_GT(seen.vertices, rgb.vertices / 2);
    std::size_t black = 0;
    // Counts points with all three channels zero. Hidden points are gone from this cloud, so such
    // points should be rare.
    for (std::size_t i = 0; i < seen.vertices; ++i)
        black += seen.rgb[3 * i] == 0 && seen.rgb[3 * i + 1] == 0 && seen.rgb[3 * i + 2] == 0;
    EXPECT_LT(black, seen.vertices / 100) << "points seen by the colour camera without a colour";

    const ToolResult bad = RunTool({"cloud", frame, "-o", out / "x", "--format", "save-point-cloud", "--color"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("zebrecon: error: --format: save-point-cloud"), std::string::npos) << bad.err;
    // The whole error output is compared, which also rules out any further line.
    EXPECT_EQ(RunTool({"cloud", frame, "-o", out / "x", "--units", "inch"}).err,
              "zebrecon: error: --units: unknown unit 'inch' (expected mm, m)\n");
}

TEST_F(FileRecordings, DepthFormatsCompressionAndOutputs) {
    ScratchDir out;
    const std::string frame = Rec("none") + "/frame_0000.raw";
    ASSERT_EQ(RunTool({"depth", frame, "-o", out / "png"}).exitCode, 0);
    ASSERT_EQ(RunTool({"depth", frame, "-o", out / "npy", "--format", "npy", "--outputs", "depth"}).exitCode, 0);
    ASSERT_EQ(RunTool({"depth", frame, "-o", out / "tiff", "--format", "tiff", "--outputs", "ir"}).exitCode, 0);
    ASSERT_EQ(RunTool({"depth", frame, "-o", out / "raw", "--compression", "0"}).exitCode, 0);
    // Comparing the complete listing shows that the IR image was not written, as well as that the
    // depth was.
    EXPECT_EQ(ListDir(out / "npy"), std::vector<std::string>{"frame_0000_depth.npy"});
    EXPECT_EQ(ListDir(out / "tiff"), std::vector<std::string>{"frame_0000_ir.tiff"});
    const cv::Mat png = cv::imread(out / "png/frame_0000_depth.png", cv::IMREAD_UNCHANGED);
    const cv::Mat npy = zebio::ReadNpy(out / "npy/frame_0000_depth.npy");
    // Comparing two matrices gives a mask that is 255 where they differ, so a count of zero means
    // equal pixels.
    EXPECT_EQ(cv::countNonZero(png != npy), 0);
    EXPECT_EQ(cv::countNonZero(cv::imread(out / "raw/frame_0000_depth.png", cv::IMREAD_UNCHANGED) != png), 0);
    // Level 0 stores the PNG data uncompressed. The pixels are the same as above, so the larger
    // file shows that the option took effect.
    EXPECT_GT(std::filesystem::file_size(out / "raw/frame_0000_depth.png"),
              std::filesystem::file_size(out / "png/frame_0000_depth.png"));
    const cv::Mat ir = cv::imread(out / "png/frame_0000_ir.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::countNonZero(cv::imread(out / "tiff/frame_0000_ir.tiff", cv::IMREAD_UNCHANGED) != ir), 0);
    // PNG compression levels run from 0 to 9, and 12 must be refused rather than clamped.
    EXPECT_EQ(RunTool({"depth", frame, "-o", out / "x", "--compression", "12"}).err,
              "zebrecon: error: --compression: 12 is outside 0..9\n");
    EXPECT_EQ(RunTool({"depth", frame, "-o", out / "x", "--outputs", "depth,colour"}).err,
              "zebrecon: error: --outputs: unknown output 'colour' (expected a comma-separated list of depth, ir)\n");
}

TEST_F(FileRecordings, RegisterWritesTheChosenOutputsAndTheOverlay) {
    ScratchDir out;
    const std::string frame = Rec("none") + "/frame_0000.raw";
    ASSERT_EQ(RunTool({"register", frame, "-c", Calib(), "-o", out.path(), "--overlay", "--outputs", "color"}).exitCode, 0);
    // The overlay comes in addition to the outputs chosen by --outputs, and the registered depth
    // is absent because only colour was asked for.
    EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"frame_0000_color.png", "frame_0000_overlay.png"}));
    const cv::Mat colour = cv::imread(out / "frame_0000_color.png", cv::IMREAD_UNCHANGED);
    const cv::Mat overlay = cv::imread(out / "frame_0000_overlay.png", cv::IMREAD_UNCHANGED);
    // The comparison below needs images of equal size, and OpenCV throws otherwise.
    ASSERT_EQ(overlay.size(), colour.size());
    // Where there is depth the overlay is tinted, elsewhere it is the colour image.
    const cv::Mat unequal = overlay != colour;
    // The mask is reshaped to one row per pixel and one column per channel, then reduced to each
    // row's maximum. A pixel that differs only in its last channel gives the row 0, 0, 255 and so
    // counts once, not once per channel.
    cv::Mat differs;
    cv::reduce(unequal.reshape(1, colour.rows * colour.cols), differs, 1, cv::REDUCE_MAX);
    EXPECT_GT(cv::countNonZero(differs), static_cast<int>(colour.total() / 4));
    // Some pixels must be unchanged, which a tint laid over the whole image would not leave.
    EXPECT_LT(cv::countNonZero(differs), static_cast<int>(colour.total()));
}

TEST_F(FileRecordings, ColorizeWritesTheLegendBesideOrApart) {
    ScratchDir out;
    const std::string frame = Rec("none") + "/frame_0000.raw";
    ASSERT_EQ(RunTool({"colorize", frame, "-o", out / "beside"}).exitCode, 0);
    ASSERT_EQ(RunTool({"colorize", frame, "-o", out / "apart", "--legend", "separate"}).exitCode, 0);
    const cv::Mat beside = cv::imread(out / "beside/frame_0000_falsecolor.png");
    const cv::Mat apart = cv::imread(out / "apart/frame_0000_falsecolor.png");
    const cv::Mat legend = cv::imread(out / "apart/frame_0000_legend.png");
    EXPECT_EQ(apart.size(), cv::Size(640, 480)) << "pixel-aligned with the depth";
    EXPECT_EQ(legend.rows, 480);
    // The legend adds its own width to the image. The comparison below finds the depth picture in
    // the left 640 columns, so the legend stands on the right.
    EXPECT_EQ(beside.cols, 640 + legend.cols);
    const cv::Mat unequal = beside(cv::Rect(0, 0, 640, 480)) != apart;
    // countNonZero takes a single channel only, so the colour channels are laid out as extra
    // columns first.
    EXPECT_EQ(cv::countNonZero(unequal.reshape(1)), 0);
}

// --- calibration checks and hostile files -------------------------------------------

TEST_F(FileRecordings, CalibrationChecksReportEachFieldAndStrictTurnsWarningsIntoErrors) {
    // This local directory hides the fixture's shared one inside the test, so the spoiled files do
    // not land among the recordings. Calib() still refers to the shared one.
    ScratchDir dir;
    const std::string good = ReadText(Calib());
    // Replaces the first line matching `pattern` in the full record.
    const auto spoil = [&](const std::string& pattern, const std::string& with) {
        // Splitting here keeps the text before the full record untouched, even where it has fields
        // of the same name. If there were no such record, substr would throw.
        const std::size_t full = good.find("\nfull:");
        std::string tail = good.substr(full);
        tail = std::regex_replace(tail, std::regex(pattern), with, std::regex_constants::format_first_only);
        return good.substr(0, full) + tail;
    };
    // The patterns include the indentation, which selects the nesting level: six spaces for a lens
    // field, three for a field of the record itself. An offset of -50 is read as metres and
    // becomes -50000 mm, an error, while 1.5 only draws a warning and exits with 0 unless strict
    // is set. The huge count has twenty digits, too many even for 64 bits.
    const struct {
        const char* name;
        std::string text;
        bool strict;
        int exit;
        const char* says;
    } cases[] = {
        {"nan-fx", spoil("      fx: [^\\n]*", "      fx: .nan"), false, 1,
         "zebrecon: error: FILE: full.depthIntrinsics.fx: nan is not a focal length"},
        {"zero-fx", spoil("      fx: [^\\n]*", "      fx: 0."), false, 1, "full.depthIntrinsics.fx: 0 is not a focal length"},
        {"mm-offset", spoil("   offset1: [^\\n]*", "   offset1: -50."), false, 1,
         "full.offset1: -50 is below 100 in magnitude, so it is read as metres (-50000 mm)"},
        {"large-offset", spoil("   offset1: [^\\n]*", "   offset1: 1.5"), false, 0, "zebrecon: warning: FILE: full.offset1"},
        {"large-offset-strict", spoil("   offset1: [^\\n]*", "   offset1: 1.5"), true, 1, "zebrecon: error: FILE: full.offset1"},
        {"huge-count", spoil("   wigglingCount1: [^\\n]*", "   wigglingCount1: 99999999999999999999"), false, 1,
         "field 'full.wigglingCount1': 99999999999999999999 does not fit a 32-bit integer"},
        {"deep", std::string(40000, '['), false, 1, "nested deeper than the format allows"},
        {"repeated", spoil("   offset2: [^\\n]*", "   offset2: 1.0\n   offset2: 2.0"), false, 1,
         "field 'full.offset2' appears twice"},
        {"bom", "\xEF\xBB\xBF" + good, false, 0, "valid calibration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".yaml");
        WriteBytes(path, c.text);
        std::vector<std::string> args = {"calib", "--check", path};
        if (c.strict) args.push_back("--strict");
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        // The expected texts are fixed before the paths exist, so FILE stands in for the path
        // until here.
        const std::string says = std::regex_replace(c.says, std::regex("FILE"), path);
        // Both streams are searched because the verdict on a good file goes to standard output and
        // the complaints to standard error.
        EXPECT_NE((r.err + r.out).find(says), std::string::npos) << r.err << r.out;
    }
    // A device of endless bytes is refused at the size limit, not read on.
    const ToolResult zero = RunTool({"calib", "--check", "/dev/zero"});
    EXPECT_EQ(zero.exitCode, 1);
    // The limit is 16 * 1024 * 1024 bytes. Since /dev/zero never ends, a tool that read to the end
    // of the file would not return.
    EXPECT_EQ(zero.err, "zebrecon: error: /dev/zero: cannot read: larger than 16777216 bytes, the most such a file may hold\n");
    const std::string deepSidecar = dir / "rec";
    std::filesystem::create_directory(deepSidecar);
    // A real frame, so that the sidecar written next to it is the only thing wrong with the
    // directory.
    std::filesystem::copy_file(Rec("none") + "/frame_0000.raw", deepSidecar + "/frame_0000.raw");
    WriteBytes(deepSidecar + "/stream.yaml", std::string(40000, '['));
    const ToolResult sidecar = RunTool({"depth", deepSidecar, "-o", dir / "out"});
    EXPECT_EQ(sidecar.exitCode, 1);
    EXPECT_EQ(sidecar.err, "zebrecon: error: " + deepSidecar +
                               "/stream.yaml: nested deeper than the format allows (more than 1 level) at line 1\n");
}

TEST_F(FileRecordings, UpperCaseFramesAreProcessedAndDanglingLinksReported) {
    ScratchDir in, out;
    std::filesystem::copy_file(Rec("none") + "/frame_0000.raw", in / "A.RAW");
    // The command gives no --stream, so the copied frame needs this sidecar for its stream to be
    // known.
    WriteBytes(in / "stream.yaml", "stream: dual\n");
    // The first argument is the target, which is never created; making the link succeeds all the
    // same.
    std::filesystem::create_symlink(in / "gone.raw", in / "B.raw");
    const ToolResult r = RunTool({"depth", in.path(), "-o", out.path(), "--outputs", "depth"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The upper-case extension is stripped like a lower-case one, while the frame's own name keeps
    // its case. The skipped link leaves no output and does not change the exit status.
    EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{"A_depth.png"});
    EXPECT_NE(r.err.find("zebrecon: warning: " + in / "B.raw" + ": a link to a file that does not exist (skipped)"),
              std::string::npos)
        << r.err;
}

TEST_F(FileRecordings, TemporariesOfAKilledRunAreRemovedByTheNext) {
    ScratchDir out;
    // A process that has ended, and a temporary named as the tool names them.
    const pid_t pid = ::fork();
    // _exit skips exit handlers and static destructors, which the child would otherwise run on its
    // copy of the test's state, including the shared recordings directory.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // The name holds a dot, the final file name, a marker, the owner's process id and a counter.
    // The child has been waited for by now, so its id no longer belongs even to a zombie, and the
    // owner looks dead to the tool.
    const std::string stale = out / (".frame_0000_depth.png.zebtmp-" + std::to_string(pid) + "-0");
    WriteBytes(stale, "half a picture");
    const ToolResult r = RunTool({"depth", Rec("none") + "/frame_0000.raw", "-o", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(stale));
    // The stale file belonged to the same output that this run writes, so the complete listing
    // shows both that it is gone and that the new picture is in place.
    EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"frame_0000_depth.png", "frame_0000_ir.png"}));
}

}  // namespace

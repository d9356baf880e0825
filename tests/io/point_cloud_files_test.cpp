// Point-cloud files read back by the programs users open them with: Open3D,
// PCL (its pcl_ply2pcd and pcl_pcd2ply converters), meshio and VTK must see
// exactly the points and colours that were written, in every format,
// layout and unit. A small cloud holds the awkward cases: fractions that
// metres make inexact, negative and large coordinates, and invalid points
// of every kind.
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "io_test_support.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/point_cloud_files.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using namespace zebio_test;

// WriteAll stores one 35-point cloud in 24 combinations of format, layout, unit and colour, plus
// once through the library's own writer, and records beside each path what a reader should find.
// ReadWith then runs read_cloud.py in another process over those files, Sections splits its output
// by file, and Compare checks it point by point. The two tests at the end need no outside reader:
// one checks headers and file sizes, the other the refusals.
constexpr int kWidth = 7, kHeight = 5;
// NaN is unequal even to itself, which is why SameValue tests for it separately.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Fixture {
    // Points and colours start uninitialised and Cloud fills each pixel; the mask starts at 1,
    // meaning every point is kept.
    cv::Mat points = cv::Mat(kHeight, kWidth, CV_32FC3);
    cv::Mat colors = cv::Mat(kHeight, kWidth, CV_8UC3);
    cv::Mat mask = cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(1));
};

Fixture Cloud() {
    Fixture f;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            // z runs from 250 to about 6200, so each point starts out valid, and the special cases
            // below are the only invalid ones. x changes sign at the middle column and y at the
            // middle row.
            const float x = (c - 3) * 123.456f + 0.1f * r, y = (r - 2) * -77.7f - 0.3f, z = 250.0f + 991.25f * c + 0.7f * r;
            f.points.at<cv::Vec3f>(r, c) = cv::Vec3f(x, y, z);
            // The largest values are 241, 255 and 168, so no cast wraps. Red follows the column
            // and green the row, which makes swapped channels or shifted points visible.
            f.colors.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(40 * c + 1), static_cast<uchar>(255 - 50 * r),
                                                     static_cast<uchar>(7 * r * c));
        }
    f.points.at<cv::Vec3f>(0, 0) = cv::Vec3f(0, 0, 0);            // no depth
    // x and y stay finite, so a check that looks at them alone would let this point through.
    f.points.at<cv::Vec3f>(1, 3) = cv::Vec3f(5, 5, kNaN);         // not a number
    f.points.at<cv::Vec3f>(2, 6) = cv::Vec3f(1, 1, -3);           // behind the camera
    // Still a valid point, despite its extremes: in metres its y becomes 0.000001.
    f.points.at<cv::Vec3f>(3, 1) = cv::Vec3f(-65535.5f, 1e-3f, 65535.0f);
    // This point has a good z, so the mask alone removes it. With the three invalid points above,
    // 35 - 4 = 31 remain.
    f.mask.at<uchar>(4, 4) = 0;  // dropped by the caller's mask
    return f;
}

struct Point {
    double x, y, z;
    int r, g, b;
};

// What a reader should see, worked out from the fixture independently of
// the writer: valid points (finite, z above 0, not masked), scaled to metres
// as float(mm / 1000); invalid ones kept as (0, 0, 0) in PLY and NaN in PCD.
std::vector<Point> Expected(const Fixture& f, const zebio::CloudWriteOptions& o, bool colored) {
    std::vector<Point> out;
    // Compare matches by index, so this row-by-row order must be the order of the points in the
    // file.
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            const cv::Vec3f p = f.points.at<cv::Vec3f>(r, c);
            const bool valid = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && p[2] > 0 &&
                               f.mask.at<uchar>(r, c);
            // Leaving the point out shortens the list to 31; otherwise a placeholder keeps point
            // (r, c) at index r * 7 + c.
            if (!valid && o.validOnly) continue;
            Point q{};
            if (valid) {
                const auto scale = [&](float v) {
                    // The quotient is rounded to float because the file stores floats: 1241.25 mm
                    // becomes the float nearest to 1.24125, not the double.
                    return o.unit == zebio::LengthUnit::kMetre ? double(float(double(v) / 1000.0)) : double(v);
                };
                q = {scale(p[0]), scale(p[1]), scale(p[2]), 0, 0, 0};
                if (colored) {
                    const cv::Vec3b rgb = f.colors.at<cv::Vec3b>(r, c);
                    q.r = rgb[0];
                    q.g = rgb[1];
                    q.b = rgb[2];
                }
            } else {
                // The placeholder depends on the format, but its colour is black in both, even
                // where the fixture has a colour for that pixel.
                const double none = o.format == zebio::CloudFormat::kPcd ? double(kNaN) : 0.0;
                q = {none, none, none, 0, 0, 0};
            }
            out.push_back(q);
        }
    return out;
}

// The same float: the files declare float coordinates, and a reader that
// parses the text of an ASCII file into doubles (Open3D) gets the decimal,
// which rounds back to the float written.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || float(a) == float(b); }

struct Written {
    std::string path;
    // In file order, one entry per point, placeholders included.
    std::vector<Point> expected;
    bool colored;
    // Lets ReadWith pick the files for a reader that cannot open PCD.
    bool ply;
};

// Every combination of format, layout, unit and colour.
std::vector<Written> WriteAll(const fs::path& dir) {
    const Fixture f = Cloud();
    std::vector<Written> files;
    for (zebio::CloudFormat format : {zebio::CloudFormat::kPlyBinary, zebio::CloudFormat::kPlyAscii, zebio::CloudFormat::kPcd})
        for (bool validOnly : {false, true})
            for (zebio::LengthUnit unit : {zebio::LengthUnit::kMillimetre, zebio::LengthUnit::kMetre})
                for (bool colored : {false, true}) {
                    const zebio::CloudWriteOptions o{format, unit, validOnly};
                    std::ostringstream name;
                    // Each option adds to the name, so no two combinations share a path. The
                    // format's number keeps binary and ASCII PLY apart even if their extensions
                    // are equal.
                    name << "cloud_" << int(format) << (validOnly ? "_valid" : "_organised")
                         << (unit == zebio::LengthUnit::kMetre ? "_m" : "_mm") << (colored ? "_rgb" : "")
                         << zebio::ExtensionOf(format);
                    const std::string path = (dir / name.str()).string();
                    zebio::WritePointCloud(path, f.points, colored ? f.colors : cv::Mat(), o, f.mask);
                    files.push_back({path, Expected(f, o, colored), colored, format != zebio::CloudFormat::kPcd});
                }
    // The library's own ASCII PLY: integer millimetres, truncated toward
    // zero, the first two rows always 0 0 0.
    zebapi::ReconstructionImpl& lib =
        *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    // The save call below gets a bare float pointer with no size, so the library object has to
    // hold the 7 x 5.
    lib.m_width = kWidth;
    lib.m_height = kHeight;
    // The call takes a non-const pointer; handing over a copy keeps f as it was for the
    // expectations worked out below.
    cv::Mat points = f.points.clone();
    const std::string libraryFile = (dir / "library.ply").string();
    zebio::SavePointCloudChecked(lib, points.ptr<float>(), libraryFile);
    Written w{libraryFile, {}, false, true};
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            // Neither the mask nor the validity test applies here. Point (3, 1) becomes -65535 0
            // 65535 and the z of -3 at (2, 6) stays, while the NaN falls in the first two rows and
            // so reads 0.
            const cv::Vec3f p = f.points.at<cv::Vec3f>(r, c);
            if (r < 2) w.expected.push_back({0, 0, 0, 0, 0, 0});
            else w.expected.push_back({std::trunc(p[0]), std::trunc(p[1]), std::trunc(p[2]), 0, 0, 0});
        }
    files.push_back(w);
    return files;
}

// Parses read_cloud.py's output into file -> points.
std::map<std::string, std::vector<std::string>> Sections(const std::string& output) {
    std::map<std::string, std::vector<std::string>> sections;
    std::istringstream in(output);
    std::string line, current;
    while (std::getline(in, line)) {
        // A heading line is "== " and the path, so substr(3) is the path. Lines before the first
        // heading, such as warnings, go under an empty key that no file looks up.
        if (line.rfind("== ", 0) == 0) current = line.substr(3);
        else sections[current].push_back(line);
    }
    return sections;
}

// A failed ASSERT leaves just this function, so ReadWith still goes on to the next file.
void Compare(const Written& w, const std::vector<std::string>& lines, const std::string& reader) {
    SCOPED_TRACE(reader + " reading " + w.path);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 matches at the start of the line alone; a reader that failed on this
    // file puts its message there.
    ASSERT_NE(lines[0].rfind("error", 0), 0u) << lines[0];
    std::istringstream head(lines[0]);
    std::size_t count = 0;
    int hasColor = 0;
    // The first line holds the count and a colour flag, such as "35 1", and one line per point
    // follows.
    head >> count >> hasColor;
    ASSERT_EQ(count, w.expected.size());
    ASSERT_EQ(hasColor != 0, w.colored);
    // Guards the lines[i + 1] in the loop below.
    ASSERT_EQ(lines.size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        std::istringstream in(lines[i + 1]);
        // Coordinates are taken as text and given to strtod, which accepts "nan"; extracting a
        // double straight from the stream would fail on it.
        std::string xs, ys, zs;
        Point got{};
        in >> xs >> ys >> zs;
        got.x = std::strtod(xs.c_str(), nullptr);
        got.y = std::strtod(ys.c_str(), nullptr);
        got.z = std::strtod(zs.c_str(), nullptr);
        const Point& e = w.expected[i];
        EXPECT_TRUE(SameValue(got.x, e.x) && SameValue(got.y, e.y) && SameValue(got.z, e.z))
            << "point " << i << ": read " << lines[i + 1] << ", wrote " << e.x << " " << e.y << " " << e.z;
        if (w.colored) {
            in >> got.r >> got.g >> got.b;
            EXPECT_TRUE(got.r == e.r && got.g == e.g && got.b == e.b) << "colour of point " << i << ": " << lines[i + 1];
        }
    }
}

// GoogleTest makes a new fixture for each test, so every reader gets files freshly written to a
// directory of its own.
class CloudReaders : public testing::Test {
protected:
    void SetUp() override {
        m_python = ZEB_IO_PYTHON;
        // A skip in SetUp also keeps the test body from running, so ReadWith never sees an empty
        // file list.
        if (m_python.empty()) GTEST_SKIP() << "no Python interpreter found";
        m_dir = TestDir();
        m_files = WriteAll(m_dir);
    }
    // Runs a reader over the files it can read; skips when it is missing.
    void ReadWith(const std::string& reader, bool plyOnly) {
        std::string command = m_python + " " ZEB_IO_TEST_DIR "/read_cloud.py " + reader + " " + m_dir.string();
        std::vector<const Written*> chosen;
        // A PLY-only reader gets 17 files, 16 combinations and the library's, and the others get
        // 25. The pointers in chosen stay good because m_files is not changed after SetUp.
        for (const Written& w : m_files)
            if (w.ply || !plyOnly) {
                command += " " + w.path;
                chosen.push_back(&w);
            }
        std::string output;
        // Python reports a missing module on standard error, so the streams are merged for the
        // search below to find it. Any other failure is not skipped but fails the test.
        const int status = RunCommand(command + " 2>&1", &output);
        if (status != 0 && (output.find("ModuleNotFoundError") != std::string::npos ||
                            output.find("No such file or directory: 'pcl_") != std::string::npos))
            GTEST_SKIP() << reader << " is not installed (scripts/install-deps.sh installs it)";
        ASSERT_EQ(status, 0) << output;
        const auto sections = Sections(output);
        for (const Written* w : chosen) {
            // The lookup works because the script heads each section with the path as it was
            // passed on the command line.
            const auto found = sections.find(w->path);
            ASSERT_NE(found, sections.end()) << w->path;
            Compare(*w, found->second, reader);
        }
    }
    std::string m_python;
    fs::path m_dir;
    std::vector<Written> m_files;
};

TEST_F(CloudReaders, Open3DReadsEveryFormat) { ReadWith("open3d", false); }
TEST_F(CloudReaders, PclConvertsEveryFormat) { ReadWith("pcl", false); }
// meshio and VTK have no PCD reader; they read the PLY files.
TEST_F(CloudReaders, MeshioReadsThePlyFiles) { ReadWith("meshio", true); }
TEST_F(CloudReaders, VtkReadsThePlyFiles) { ReadWith("vtk", true); }

TEST(PointCloudFiles, HeadersAndSizesFollowTheLayout) {
    const fs::path dir = TestDir();
    const Fixture f = Cloud();
    zebio::WritePointCloud((dir / "a.ply").string(), f.points, f.colors, {}, f.mask);
    const std::string ply = ReadAll(dir / "a.ply");
    // The 11 is the length of "end_header" and its newline, so the cut falls exactly where the
    // binary data begins.
    const std::string header = ply.substr(0, ply.find("end_header\n") + 11);
    EXPECT_EQ(header,
              "ply\nformat binary_little_endian 1.0\ncomment libzebreconstruction point cloud, millimetres, organised 7 x 5 "
              "(no point: 0 0 0)\nelement vertex 35\nproperty float x\nproperty float y\nproperty float z\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n");
    // Each point takes three 4-byte floats and three colour bytes, 15 in all.
    EXPECT_EQ(ply.size(), header.size() + 35 * 15);
    zebio::WritePointCloud((dir / "v.pcd").string(), f.points, cv::Mat(),
                           {zebio::CloudFormat::kPcd, zebio::LengthUnit::kMetre, true}, f.mask);
    const std::string pcd = ReadAll(dir / "v.pcd");
    // Without the four invalid points the 7 x 5 grid is gone, so the file declares one row of 31.
    EXPECT_NE(pcd.find("\nWIDTH 31\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 31\nDATA binary\n"), std::string::npos) << pcd;
    // "DATA binary" with its newline is 12 characters; after it come 31 points of 12 bytes, as no
    // colour was given.
    EXPECT_EQ(pcd.size(), pcd.find("DATA binary\n") + 12 + 31 * 12);
}

TEST(PointCloudFiles, BadInputIsRefusedNamingTheFile) {
    const auto error = [](const cv::Mat& points, const cv::Mat& colors, const cv::Mat& mask) {
        try {
            zebio::WritePointCloud("x.ply", points, colors, {}, mask);
        } catch (const zebio::IoError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // These points are acceptable, so each later case has one bad argument.
    const cv::Mat points(2, 3, CV_32FC3, cv::Scalar::all(1));
    EXPECT_EQ(error(cv::Mat(2, 3, CV_32FC1), cv::Mat(), cv::Mat()),
              "x.ply: cannot write: the points must be three floats per pixel");
    // 3 x 2 also makes six colours: the shape must match, not just the count.
    EXPECT_EQ(error(points, cv::Mat(3, 2, CV_8UC3), cv::Mat()),
              "x.ply: cannot write: the colours must be three bytes per point, as many as the points");
    EXPECT_EQ(error(points, cv::Mat(), cv::Mat(2, 3, CV_16UC1)),
              "x.ply: cannot write: the mask must be one byte per point, as many as the points");
    // Refused input must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists("x.ply"));
}

}  // namespace

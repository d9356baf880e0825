// The raw depth dump and the numbered ASCII PLY point cloud: exact bytes,
// running numbers, truncation and the sizes taken from the last frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

namespace fs = std::filesystem;
using zebapi::ReconstructionImpl;

// Reads in binary mode so that no byte is translated before the comparison. A file that can't be
// opened comes back as an empty string, so a missing file fails any comparison with non-empty
// content.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three tabs before each line after the first are part of the expected bytes. The vertex count
// is the only variable part and has to equal width times height, blanked points included.
std::string PlyHeader(long long vertices) {
    return "ply\n"
           "\t\t\tformat ascii 1.0\n"
           "\t\t\telement vertex " + std::to_string(vertices) + "\n"
           "\t\t\tproperty float x\n"
           "\t\t\tproperty float y\n"
           "\t\t\tproperty float z\n"
           "\t\t\telement face 0\n"
           "\t\t\tproperty list uchar int vertex_index\n"
           "\t\t\tend_header\n";
}

class DiagnosticFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep tests that run at the same time out of each
        // other's directory.
        dir_ = fs::temp_directory_path() /
               (std::string("zeb_files_") + info->name() + "_" + std::to_string(::getpid()));
        // A process id can be reused, so leftovers under the same name are cleared first;
        // otherwise the checks for missing files and for an empty directory could fail on old
        // output.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        impl_ = std::make_unique<ReconstructionImpl>();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The save methods take no size argument and work from these two fields, so this has to run
    // before them. The buffers passed afterwards must hold w * h depth values, or 3 * w * h floats
    // for a cloud.
    void SetFrame(int w, int h) {
        impl_->m_width = w;
        impl_->m_height = h;
    }

    fs::path dir_;
    // Made anew for each test, so the running file number starts at 0 unless a test sets it.
    std::unique_ptr<ReconstructionImpl> impl_;
};

TEST_F(DiagnosticFiles, SaveDepthWritesTheRawValues) {
    SetFrame(4, 3);
    // Values such as 0x1234 and 0xABCD have different high and low bytes, so swapped bytes would
    // show.
    const unsigned short depth[12] = {0, 1, 2, 0x1234, 65535, 7, 8, 9, 10, 11, 0xABCD, 12};
    const fs::path path = dir_ / "d.raw";
    // A longer file already there is truncated.
    std::ofstream(path) << std::string(100, 'x');
    impl_->SaveDepth(const_cast<unsigned short*>(depth), path.string());
    const std::string bytes = ReadFile(path);
    // Must stop the test on a mismatch, because the memcmp below reads bytes.size() bytes from
    // depth, which holds only 24.
    ASSERT_EQ(bytes.size(), 2u * 12u);
    EXPECT_EQ(std::memcmp(bytes.data(), depth, bytes.size()), 0);
}

TEST_F(DiagnosticFiles, SaveDepthOfNoFrameWritesAnEmptyFile) {
    SetFrame(0, 0);
    const fs::path path = dir_ / "empty.raw";
    // With 0 x 0 pixels there is nothing to read, so a null buffer is accepted, yet the file is
    // still created.
    impl_->SaveDepth(nullptr, path.string());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DiagnosticFiles, UnopenablePathsAreSkippedButTheNumberAdvances) {
    SetFrame(2, 3);
    unsigned short depth[6] = {1, 2, 3, 4, 5, 6};
    float points[18] = {};
    // The parent directory doesn't exist, so opening fails; the check below also shows that
    // neither call creates it.
    const fs::path missing = dir_ / "no_such_dir" / "x";
    impl_->SaveDepth(depth, missing.string());
    impl_->SavePointCloud(points, missing.string());
    EXPECT_FALSE(fs::exists(dir_ / "no_such_dir"));
    EXPECT_EQ(impl_->m_pointCloudFileIndex, 1);
    impl_->SavePointCloud(points, (dir_ / "cloud").string());
    EXPECT_TRUE(fs::exists(dir_ / "cloud_1.ply"));
    EXPECT_FALSE(fs::exists(dir_ / "cloud_0.ply"));
}

TEST_F(DiagnosticFiles, PointCloudFileIsByteExact) {
    SetFrame(3, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rows 0 and 1 hold points, but are always written as the origin.
    const float points[27] = {
        5.5f,   6.5f,  7.5f,   -1.f, -2.f,  -3.f,   100.f,  200.f, 300.f,   // row 0
        9.f,    9.f,   9.f,    1e9f, 1e9f,  1e9f,   -5.f,   5.f,   -5.f,    // row 1
        -12.7f, 3.9f,  99.9f,  -0.9f, 0.9f, 65535.f, 1e20f, -1e20f, nan,    // row 2
    };
    // Truncation goes toward zero: -12.7 becomes -12, where rounding down would give -13, and -0.9
    // becomes 0 without a minus sign.
    impl_->SavePointCloud(const_cast<float*>(points), (dir_ / "cloud").string());
    const std::string expected = PlyHeader(9) +
                                 "0 0 0\n0 0 0\n0 0 0\n"
                                 "0 0 0\n0 0 0\n0 0 0\n"
                                 "-12 3 99\n"
                                 "0 0 65535\n"
                                 // beyond int: saturated; NaN: 0
                                 "2147483647 -2147483648 0\n";
    EXPECT_EQ(ReadFile(dir_ / "cloud_0.ply"), expected);
}

TEST_F(DiagnosticFiles, NumbersRunFromZeroAndOverwrite) {
    SetFrame(1, 3);
    // With one column and three rows, the first two points fall in the blanked rows, so only the
    // third, 1 2 3, reaches the file.
    float points[9] = {0, 0, 0, 0, 0, 0, 1, 2, 3};
    const std::string base = (dir_ / "cloud").string();
    for (int n = 0; n < 3; ++n) impl_->SavePointCloud(points, base);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(ReadFile(dir_ / ("cloud_" + std::to_string(n) + ".ply")),
                  PlyHeader(3) + "0 0 0\n0 0 0\n1 2 3\n");
    }
    // An existing file of the same number is replaced, not appended to.
    impl_->m_pointCloudFileIndex = 1;
    // Index 8 is the z of the third point, so the rewritten file differs from the old one in a
    // single digit.
    points[8] = 4;
    impl_->SavePointCloud(points, base);
    EXPECT_EQ(ReadFile(dir_ / "cloud_1.ply"), PlyHeader(3) + "0 0 0\n0 0 0\n1 2 4\n");
    EXPECT_EQ(impl_->m_pointCloudFileIndex, 2);
}

TEST_F(DiagnosticFiles, EmptyFrameWritesOnlyTheHeader) {
    SetFrame(0, 480);
    // 0 x 480 gives zero points, so the null buffer isn't read.
    impl_->SavePointCloud(nullptr, (dir_ / "cloud").string());
    EXPECT_EQ(ReadFile(dir_ / "cloud_0.ply"), PlyHeader(0));
}

TEST_F(DiagnosticFiles, ImpossibleFrameSizesThrowAndWriteNothing) {
    // One negative side is enough to make the size impossible. The empty directory at the end
    // shows that each call throws before it creates a file.
    SetFrame(-640, 480);
    EXPECT_THROW(impl_->SaveDepth(nullptr, (dir_ / "d.raw").string()), std::bad_array_new_length);
    EXPECT_THROW(impl_->SavePointCloud(nullptr, (dir_ / "c").string()),
                 std::bad_array_new_length);
    EXPECT_THROW(impl_->SaveCloudPoint(nullptr, (dir_ / "f").string()),
                 std::bad_array_new_length);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A full 640 x 480 frame through SaveCloudPoint: the depth dump, and a cloud
// whose points are the rays of the maps scaled by the depth.
TEST_F(DiagnosticFiles, SaveCloudPointWritesBothFilesOfOneFrame) {
    const int w = 640, h = 480, n = w * h;
    impl_->m_streamType = zebapi::STREAM_VGA_DUAL_FREQ;
    impl_->m_binning = 1;
    // The ray maps are filled by hand here, one entry per pixel in row-major order. The test
    // doesn't delete them itself; it ends with Release on impl_.
    impl_->m_rayMapX = new float[n];
    impl_->m_rayMapY = new float[n];
    impl_->m_initialized = true;
    std::vector<unsigned short> depth(n);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // Rays of a pinhole with focal length 512 and centre (320, 240).
            impl_->m_rayMapX[r * w + c] = (c - 320) / 512.0f;
            impl_->m_rayMapY[r * w + c] = (r - 240) / 512.0f;
            // Depth runs from 1000 to 1479 by row, so a point taken from the wrong row gets a
            // different z.
            depth[r * w + c] = static_cast<unsigned short>(1000 + r);
        }
    }
    SetFrame(w, h);
    // Starting at 7 shows that the cloud's name takes the running number while the depth dump,
    // frame.raw, has none.
    impl_->m_pointCloudFileIndex = 7;
    impl_->SaveCloudPoint(depth.data(), (dir_ / "frame").string());

    const std::string raw = ReadFile(dir_ / "frame.raw");
    ASSERT_EQ(raw.size(), 2u * n);
    EXPECT_EQ(std::memcmp(raw.data(), depth.data(), raw.size()), 0);

    std::istringstream ply(ReadFile(dir_ / "frame_7.ply"));
    std::string line;
    // The header has nine lines, so after the loop line holds the last of them and the stream
    // stands at the first point.
    for (int i = 0; i < 9; ++i) std::getline(ply, line);
    ASSERT_EQ(line, "\t\t\tend_header");
    std::vector<std::string> lines;
    while (std::getline(ply, line)) lines.push_back(line);
    // Cut pixels keep their line as 0 0 0, which is why row * w + col finds a pixel's line: row
    // 100, column 100 is entry 64100.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
    struct Probe {
        int row, col;
        std::string text;
    };
    // x = (c - 320) / 512 * (1000 + r), truncated toward zero.
    const Probe probes[] = {
        {240, 320, "0 0 1240"},
        {100, 100, "-472 -300 1100"},  // -220/512*1100 = -472.66, -140/512*1100 = -300.78
        {400, 600, "765 437 1400"},    // 280/512*1400 = 765.63, 160/512*1400 = 437.5
        {1, 320, "0 0 0"},             // first two rows blank
        {240, 639, "0 0 0"},           // last column cut
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(lines[p.row * w + p.col], p.text) << p.row << ", " << p.col;
    }
    // Two files were written, but only the cloud advances the number, from 7 to 8.
    EXPECT_EQ(impl_->m_pointCloudFileIndex, 8);
    impl_->Release();
}

}  // namespace

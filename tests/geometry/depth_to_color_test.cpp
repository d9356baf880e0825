// Depth-to-colour registration: the projection kernel with its stamp and
// raster-order rules, and the whole operation (colour conversion and
// undistortion, the median, ownership, the lock, and the frames and streams
// a host may hand it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "frame/param_lock.h"
#include "geometry/depth_projection.h"
#include "support/calibration_fixtures.h"
#include "support/path_tests.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;
using zebapi::detail::DepthLayout;
using zebapi::detail::KernelPath;
using zebapi::detail::Pinhole;
using zebapi::detail::ProjectDepthToColor;

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr float kNoShift[3] = {0, 0, 0};
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// --- the kernel ----------------------------------------------------------------

class ProjectionKernel : public zebtest::PathTest {};

// A row of depth pixels whose rays are given one by one, projected on one
// kernel path; with the identity transform and fx = fy = 1, cx = cy = 0, the
// ray (x, y) lands at column x and row y (truncated) whatever the depth. The
// row is padded with pixels of no depth to whole vector steps, so that the
// vector path computes every pixel's landing cell itself.
struct KernelRun {
    std::vector<float> rayX, rayY;
    std::vector<unsigned short> depth;
    cv::Mat aligned;
    KernelPath path;

    KernelRun(int rows, int cols, KernelPath p) : aligned(cv::Mat::zeros(rows, cols, CV_16UC1)), path(p) {}
    void Add(float x, float y, unsigned short d) {
        rayX.push_back(x);
        rayY.push_back(y);
        depth.push_back(d);
    }
    void Run(const float R[9] = kIdentity, const float T[3] = kNoShift,
             Pinhole lens = {1, 1, 0, 0}) {
        while (depth.size() % 8 != 0) Add(0.0f, 0.0f, 0);
        const int n = static_cast<int>(depth.size());
        const DepthLayout layout{n, 1, 1, n};
        ProjectDepthToColor(depth.data(), layout, rayX.data(), rayY.data(), R, T, lens, aligned, path);
    }
    int NonZero() const { return cv::countNonZero(aligned); }
    unsigned short At(int row, int col) const { return aligned.at<unsigned short>(row, col); }
};

TEST_P(ProjectionKernel, StampFillsElevenCellsAroundTheTarget) {
    KernelRun k(12, 12, Path());
    k.Add(5.5f, 6.25f, 700);  // lands at row 6, column 5
    k.Run();
    const int cells[][2] = {{0, 0},  {0, -1}, {-1, 0}, {-1, -1}, {0, 1},  {1, -1},
                            {-1, 1}, {1, 0},  {1, 1},  {-2, -2}, {0, -2}, {-2, 0}};
    for (const auto& c : cells) EXPECT_EQ(k.At(6 + c[0], 5 + c[1]), 700) << c[0] << "," << c[1];
    EXPECT_EQ(k.NonZero(), 12);
}

struct EdgeCase {
    const char* name;
    float x, y;
    int row, col;  // landing cell, or -1 when dropped
    bool stamped;
};

const EdgeCase kEdgeCases[] = {
    {"inner_corner", 2.0f, 2.0f, 2, 2, true},
    {"last_stamped", 9.0f, 9.0f, 9, 9, true},  // w - 3, h - 3 of a 12 x 12 image
    {"column_one", 1.0f, 5.0f, 5, 1, false},
    {"row_h_minus_2", 5.0f, 10.0f, 10, 5, false},
    {"column_w_minus_1", 11.9f, 5.0f, 5, 11, false},
    {"just_left_truncates_to_0", -0.5f, 5.0f, 5, 0, false},
    {"column_minus_1", -1.0f, 5.0f, -1, -1, false},
    {"column_w", 12.0f, 5.0f, -1, -1, false},
    {"row_h", 5.0f, 12.0f, -1, -1, false},
    {"far_outside", 1e30f, 5.0f, -1, -1, false},
    {"nan_ray", kNan, 5.0f, -1, -1, false},
    {"nan_row", 5.0f, kNan, -1, -1, false},
};

class ProjectionEdges : public ::testing::TestWithParam<std::tuple<EdgeCase, KernelPath>> {};

TEST_P(ProjectionEdges, WritesOnlyInsideTheOutput) {
    const EdgeCase& c = std::get<0>(GetParam());
    KernelRun k(12, 12, std::get<1>(GetParam()));
    k.Add(c.x, c.y, 500);
    k.Run();
    if (c.row < 0) {
        EXPECT_EQ(k.NonZero(), 0);
        return;
    }
    EXPECT_EQ(k.At(c.row, c.col), 500);
    EXPECT_EQ(k.NonZero(), c.stamped ? 12 : 1);
}

INSTANTIATE_TEST_SUITE_P(Edges, ProjectionEdges,
                         ::testing::Combine(::testing::ValuesIn(kEdgeCases),
                                            ::testing::ValuesIn(zebtest::AvailablePaths())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    zebtest::PathName(std::get<1>(info.param));
                         });

TEST_P(ProjectionKernel, LaterPixelWinsTheTargetButNotTheStamp) {
    KernelRun k(12, 12, Path());
    k.Add(5.0f, 5.0f, 1000);
    k.Add(5.0f, 5.0f, 2000);  // same target, later in raster order
    k.Add(6.2f, 5.0f, 3000);  // target is a stamp cell of the first
    k.Run();
    EXPECT_EQ(k.At(5, 5), 2000);
    EXPECT_EQ(k.At(5, 6), 3000);
    EXPECT_EQ(k.At(4, 4), 1000);  // stamp cells keep the first value
    EXPECT_EQ(k.At(5, 3), 1000);
    EXPECT_EQ(k.At(5, 7), 3000);  // only the third pixel's stamp reaches here
}

TEST_P(ProjectionKernel, StampFillsOnlyCellsBelowTen) {
    KernelRun k(12, 12, Path());
    k.aligned.at<unsigned short>(4, 5) = 9;
    k.aligned.at<unsigned short>(6, 5) = 10;
    k.Add(5.0f, 5.0f, 4000);
    k.Run();
    EXPECT_EQ(k.At(4, 5), 4000);
    EXPECT_EQ(k.At(6, 5), 10);
}

TEST_P(ProjectionKernel, DepthsBelowTenAreNotProjected) {
    KernelRun k(12, 12, Path());
    for (unsigned short d = 0; d <= 9; ++d) k.Add(5.0f, 5.0f, d);
    k.Add(8.0f, 8.0f, 10);
    k.Run();
    EXPECT_EQ(k.At(5, 5), 0);
    EXPECT_EQ(k.At(8, 8), 10);
    EXPECT_EQ(k.NonZero(), 12);
}

TEST_P(ProjectionKernel, ExtrinsicsAndPinholeOfTheColourCamera) {
    // 90 degrees about z: (x, y, z) -> (-y, x, z), then 100 mm along x.
    const float R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const float T[3] = {100, -50, 1000};
    const Pinhole lens{200, 300, 10.5f, 20.5f};
    KernelRun k(60, 60, Path());
    // Ray (0.1, -0.05) at 1000 mm: P = (100, -50, 1000) -> (150, 50, 2000):
    // column 200 * 150 / 2000 + 10.5 = 25.5, row 300 * 50 / 2000 + 20.5 = 28.
    k.Add(0.1f, -0.05f, 1000);
    k.Run(R, T, lens);
    EXPECT_EQ(k.At(28, 25), 1000);
    EXPECT_EQ(k.NonZero(), 12);

    // The sign of z_c is not tested: a point behind the colour camera lands
    // through the mirrored projection.
    KernelRun behind(60, 60, Path());
    const float T2[3] = {-100, -50, -1000};
    // P = (0, 0, 500) -> (-100, -50, -500): column 200 * -100 / -500 + 10.5
    // = 50.5, row 300 * -50 / -500 + 20.5 = 50.5.
    behind.Add(0.0f, 0.0f, 500);
    behind.Run(R, T2, lens);
    EXPECT_EQ(behind.At(50, 50), 500);
}

TEST_P(ProjectionKernel, PointOnTheColourCameraCentreIsDropped) {
    const float T[3] = {0, 0, -1000};  // z_c = 0 for a point at 1000 mm
    KernelRun k(12, 12, Path());
    k.Add(0.0f, 0.0f, 1000);  // 0 / 0
    k.Add(0.5f, 0.5f, 1000);  // 500 / 0
    k.Run(kIdentity, T);
    EXPECT_EQ(k.NonZero(), 0);
}

ZEB_INSTANTIATE_ON_EVERY_PATH(ProjectionKernel);

TEST(DepthLayout, FollowsStreamAndBinning) {
    using zebapi::detail::DepthLayoutOf;
    struct Case {
        zebapi::StreamType stream;
        int binning;
        DepthLayout expected;
    };
    const Case cases[] = {
        {zebapi::STREAM_VGA_DUAL_FREQ, 1, {640, 480, 1, 640}},
        {zebapi::STREAM_VGA_DUAL_FREQ, 2, {320, 240, 2, 640}},
        {zebapi::STREAM_VGA_DUAL_FREQ, 0, {640, 480, 1, 640}},
        {zebapi::STREAM_VGA_DUAL_FREQ, 7, {640, 480, 1, 640}},
        {zebapi::STREAM_QVGA_SINGLE_FREQ, 1, {320, 240, 1, 320}},
        {zebapi::STREAM_QVGA_SINGLE_FREQ, 2, {320, 240, 1, 320}},
    };
    for (const Case& c : cases) {
        const DepthLayout l = DepthLayoutOf(c.stream, c.binning);
        EXPECT_EQ(l.width, c.expected.width) << c.stream << " " << c.binning;
        EXPECT_EQ(l.height, c.expected.height) << c.stream << " " << c.binning;
        EXPECT_EQ(l.binning, c.expected.binning) << c.stream << " " << c.binning;
        EXPECT_EQ(l.mapWidth, c.expected.mapWidth) << c.stream << " " << c.binning;
    }
}

// --- the whole operation -----------------------------------------------------------

constexpr int kColorW = 1920, kColorH = 1080;

// An instance with the maps installed directly. The depth camera's rays are
// those of a pinhole with focal length 256 and centre (320, 240); the colour
// camera is a pinhole with focal length 1024 and centre (960.5, 540.5) at the
// same place, so depth pixel (r, c) lands at column 4c - 320, row 4r - 420.
class MapDepth : public ::testing::Test {
protected:
    void SetUp() override { Install(zebapi::STREAM_VGA_DUAL_FREQ); }
    void TearDown() override { impl_->Release(); }

    void Install(zebapi::StreamType stream) {
        if (impl_) impl_->Release();
        impl_ = std::make_unique<ReconstructionImpl>();
        impl_->m_streamType = stream;
        mapW_ = stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? 320 : 640;
        mapH_ = stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? 240 : 480;
        impl_->m_rayMapX = new float[mapW_ * mapH_];
        impl_->m_rayMapY = new float[mapW_ * mapH_];
        const float scale = 640.0f / mapW_;  // the QVGA maps see the same field
        for (int r = 0; r < mapH_; ++r) {
            for (int c = 0; c < mapW_; ++c) {
                impl_->m_rayMapX[r * mapW_ + c] = (c * scale - 320) / 256.0f;
                impl_->m_rayMapY[r * mapW_ + c] = (r * scale - 240) / 256.0f;
            }
        }
        impl_->m_initialized = true;
        zebapi::Intrinsics& color = impl_->m_calib.colorIntrinsics;
        color.fx = 1024;
        color.fy = 1024;
        color.cx = 960.5f;
        color.cy = 540.5f;
        for (int i = 0; i < 9; ++i) impl_->m_calib.rotation[i] = kIdentity[i];
        InstallColorMaps(0.0f, 0.0f);
    }

    // Undistortion maps that sample the raw frame at (c + dx, r + dy).
    void InstallColorMaps(float dx, float dy) {
        impl_->m_colorMapX.create(kColorH, kColorW, CV_32FC1);
        impl_->m_colorMapY.create(kColorH, kColorW, CV_32FC1);
        for (int r = 0; r < kColorH; ++r) {
            for (int c = 0; c < kColorW; ++c) {
                impl_->m_colorMapX.at<float>(r, c) = c + dx;
                impl_->m_colorMapY.at<float>(r, c) = r + dy;
            }
        }
    }

    // A colour frame with structure in luma and both chroma channels.
    static std::vector<unsigned char> Nv12(int w, int h) {
        std::vector<unsigned char> frame(static_cast<std::size_t>(w) * h * 3 / 2);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                frame[r * w + c] = static_cast<unsigned char>((r * 7 + c * 3) % 256);
            }
        }
        for (std::size_t i = static_cast<std::size_t>(w) * h; i < frame.size(); ++i) {
            frame[i] = static_cast<unsigned char>((i * 13) % 256);
        }
        return frame;
    }

    // A depth image of the stream's frame with `value` inside the given
    // rectangle of depth pixels and nothing elsewhere.
    unsigned short* DepthRect(int w, int h, int r0, int r1, int c0, int c1, unsigned short value) {
        unsigned short* depth = new unsigned short[static_cast<std::size_t>(w) * h]();
        for (int r = r0; r < r1; ++r) {
            for (int c = c0; c < c1; ++c) depth[r * w + c] = value;
        }
        return depth;
    }

    struct Result {
        unsigned char* color = nullptr;
        unsigned short* depth = nullptr;
        int w = -1, h = -1;
        ~Result() {
            delete[] color;
            delete[] depth;
        }
        unsigned short At(int row, int col) const { return depth[row * w + col]; }
    };

    void Map(Result& out, unsigned short* depth, std::vector<unsigned char>& nv12, int w, int h) {
        out.depth = depth;
        impl_->MapDepthToRGB(&out.color, &out.depth, nv12.data(), w, h, out.w, out.h);
    }

    std::unique_ptr<ReconstructionImpl> impl_;
    int mapW_ = 0, mapH_ = 0;
};

// The projected rectangle of depth pixels [r0, r1) x [c0, c1) lands on colour
// rows 4 r0 - 420 ... 4 (r1 - 1) - 420 and columns 4 c0 - 320 ... 4 (c1 - 1) - 320,
// every fourth cell; the stamp extends each landing cell two up/left and one
// down/right, which fills the rectangle densely enough for the median to keep
// the value. Checks the value two cells in from the filled border (where the
// 5 x 5 window lies wholly inside) and zeros beyond the window's reach.
void ExpectRect(const unsigned short* depth, int w, int h, int r0, int r1, int c0, int c1,
                unsigned short value) {
    const int top = 4 * r0 - 420 - 2, bottom = 4 * (r1 - 1) - 420 + 1;
    const int left = 4 * c0 - 320 - 2, right = 4 * (c1 - 1) - 320 + 1;
    long long inside = 0, wrong = 0;
    for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) {
            const unsigned short d = depth[v * w + u];
            if (v >= top + 2 && v <= bottom - 2 && u >= left + 2 && u <= right - 2) {
                ++inside;
                if (d != value) ++wrong;
            } else if (v < top - 4 || v > bottom + 4 || u < left - 4 || u > right + 4) {
                if (d != 0) ++wrong;
            }
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(wrong, 0) << "rect rows " << top << ".." << bottom << " cols " << left << ".."
                        << right;
}

TEST_F(MapDepth, AlignedDepthLandsWhereTheGeometryPredicts) {
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    impl_->m_width = 320;  // whatever the last frame was
    impl_->m_height = 240;
    Map(out, DepthRect(640, 480, 200, 260, 200, 300, 1500), nv12, kColorW, kColorH);
    EXPECT_EQ(out.w, kColorW);
    EXPECT_EQ(out.h, kColorH);
    EXPECT_EQ(impl_->m_width, 640);
    EXPECT_EQ(impl_->m_height, 480);
    ExpectRect(out.depth, out.w, out.h, 200, 260, 200, 300, 1500);
}

TEST_F(MapDepth, OutputIsTheMedianOfTheProjection) {
    // A depth image with structure: the aligned image must equal the 5 x 5
    // median of the projection.
    unsigned short* depth = new unsigned short[640 * 480];
    for (int i = 0; i < 640 * 480; ++i) depth[i] = static_cast<unsigned short>((i * 7919LL) % 6000);
    const std::vector<unsigned short> copy(depth, depth + 640 * 480);
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    Map(out, depth, nv12, kColorW, kColorH);

    cv::Mat projected = cv::Mat::zeros(kColorH, kColorW, CV_16UC1);
    const Pinhole lens{1024, 1024, 960.5f, 540.5f};
    zebapi::detail::ProjectDepthToColorReference(copy.data(), {640, 480, 1, 640}, impl_->m_rayMapX,
                                                 impl_->m_rayMapY, kIdentity, kNoShift, lens, projected);
    cv::Mat expected;
    cv::medianBlur(projected, expected, 5);
    const cv::Mat actual(kColorH, kColorW, CV_16UC1, out.depth);
    EXPECT_EQ(cv::countNonZero(actual != expected), 0);
    EXPECT_GT(cv::countNonZero(actual), kColorW * kColorH / 4);
}

TEST_F(MapDepth, ColourIsConvertedToBgrAndUndistorted) {
    InstallColorMaps(3.4f, -2.6f);  // nearest: sample (c + 3, r - 3)
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    Map(out, DepthRect(640, 480, 0, 0, 0, 0, 0), nv12, kColorW, kColorH);

    cv::Mat bgr;
    cv::cvtColor(cv::Mat(kColorH * 3 / 2, kColorW, CV_8UC1, nv12.data()), bgr,
                 cv::COLOR_YUV2BGR_NV12);
    const cv::Mat color(kColorH, kColorW, CV_8UC3, out.color);
    for (int r = 0; r < kColorH; r += 7) {
        for (int c = 0; c < kColorW; c += 5) {
            const int sr = r - 3, sc = c + 3;
            const cv::Vec3b expected =
                (sr >= 0 && sc < kColorW) ? bgr.at<cv::Vec3b>(sr, sc) : cv::Vec3b(0, 0, 0);
            ASSERT_EQ(color.at<cv::Vec3b>(r, c), expected) << r << ", " << c;
        }
    }
    // Empty depth: all-zero aligned depth, full colour output.
    const cv::Mat depth(kColorH, kColorW, CV_16UC1, out.depth);
    EXPECT_EQ(cv::countNonZero(depth), 0);
}

TEST_F(MapDepth, TakesOverTheDepthButNotTheColourPointer) {
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    unsigned char* hostColor = new unsigned char[16];
    unsigned char* color = hostColor;
    unsigned short* depth = DepthRect(640, 480, 0, 480, 0, 640, 5);  // all below 10
    int w = 0, h = 0;
    // The call releases the old depth image; a leak or a double free shows
    // under the sanitizers.
    impl_->MapDepthToRGB(&color, &depth, nv12.data(), kColorW, kColorH, w, h);
    EXPECT_NE(color, hostColor);
    EXPECT_NE(depth, nullptr);
    const cv::Mat aligned(kColorH, kColorW, CV_16UC1, depth);
    EXPECT_EQ(cv::countNonZero(aligned), 0);
    delete[] hostColor;  // still the host's to release
    delete[] color;
    delete[] depth;
}

TEST_F(MapDepth, NullDepthPointerProjectsNothing) {
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    Map(out, nullptr, nv12, kColorW, kColorH);
    ASSERT_NE(out.depth, nullptr);
    ASSERT_NE(out.color, nullptr);
    EXPECT_EQ(cv::countNonZero(cv::Mat(kColorH, kColorW, CV_16UC1, out.depth)), 0);
}

TEST_F(MapDepth, WithoutTablesTheColourIsOnlyConverted) {
    impl_->Release();  // ray maps gone
    impl_->m_colorMapX.release();
    impl_->m_colorMapY.release();
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    Map(out, DepthRect(640, 480, 0, 480, 0, 640, 1000), nv12, kColorW, kColorH);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(kColorH * 3 / 2, kColorW, CV_8UC1, nv12.data()), bgr,
                 cv::COLOR_YUV2BGR_NV12);
    EXPECT_EQ(std::memcmp(out.color, bgr.data, bgr.total() * 3), 0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(kColorH, kColorW, CV_16UC1, out.depth)), 0);
}

// A frame that the undistortion maps were not built for is converted, not
// remapped, and depth is projected only into its own cells.
TEST_F(MapDepth, OtherColourFrameSizes) {
    InstallColorMaps(3.4f, -2.6f);
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{640, 360}, Size{2560, 1440}, Size{1920, 1082}, Size{2, 2}}) {
        std::vector<unsigned char> nv12 = Nv12(s.w, s.h);
        Result out;
        Map(out, DepthRect(640, 480, 0, 480, 0, 640, 1000), nv12, s.w, s.h);
        ASSERT_EQ(out.w, s.w);
        ASSERT_EQ(out.h, s.h);
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(s.h * 3 / 2, s.w, CV_8UC1, nv12.data()), bgr, cv::COLOR_YUV2BGR_NV12);
        EXPECT_EQ(std::memcmp(out.color, bgr.data, bgr.total() * 3), 0) << s.w << " x " << s.h;
        if (s.w >= 640) {
            // The whole depth image is 1000 mm and covers colour rows up to
            // 1077 and columns up to 1917: the centre of each frame is inside.
            EXPECT_EQ(out.At(s.h / 2, s.w / 2), 1000) << s.w << " x " << s.h;
        }
    }
}

TEST_F(MapDepth, EmptyFrameGivesEmptyOutputs) {
    std::vector<unsigned char> nv12(1);
    for (const auto& s : {std::pair<int, int>{0, 1080}, {1920, 0}}) {
        Result out;
        Map(out, DepthRect(640, 480, 0, 480, 0, 640, 1000), nv12, s.first, s.second);
        EXPECT_NE(out.depth, nullptr);
        EXPECT_NE(out.color, nullptr);
        EXPECT_EQ(out.w, s.first);
        EXPECT_EQ(out.h, s.second);
    }
}

// Sizes no image can have throw before any pointer changes hands, and the
// lock is released on the way out.
TEST_F(MapDepth, FailuresLeaveThePointersAndReleaseTheLock) {
    std::vector<unsigned char> nv12 = Nv12(642, 482);
    struct Bad {
        int w, h;
        bool openCv;  // the colour conversion refuses it
    };
    const Bad cases[] = {{-1920, 1080, false}, {1920, -1080, false}, {INT_MAX, 4, false},
                         {641, 480, true},      {640, 481, true}};
    for (const Bad& b : cases) {
        unsigned short* depth = DepthRect(640, 480, 0, 480, 0, 640, 1000);
        unsigned short* const given = depth;
        unsigned char* color = nullptr;
        int w = -7, h = -7;
        if (b.openCv) {
            EXPECT_THROW(impl_->MapDepthToRGB(&color, &depth, nv12.data(), b.w, b.h, w, h),
                         cv::Exception);
        } else {
            EXPECT_THROW(impl_->MapDepthToRGB(&color, &depth, nv12.data(), b.w, b.h, w, h),
                         std::bad_array_new_length);
        }
        EXPECT_EQ(depth, given);
        EXPECT_EQ(color, nullptr);
        std::unique_lock<std::mutex> probe(zebapi::detail::ParamMutex(), std::try_to_lock);
        EXPECT_TRUE(probe.owns_lock());
        delete[] depth;
    }
}

TEST_F(MapDepth, WaitsForTheLibraryLock) {
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    std::atomic<bool> done{false};
    Result out;
    std::unique_lock<std::mutex> held(zebapi::detail::ParamMutex());
    std::thread worker([&] {
        Map(out, DepthRect(640, 480, 0, 0, 0, 0, 0), nv12, kColorW, kColorH);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    held.unlock();
    worker.join();
    EXPECT_TRUE(done.load());
}

// Binned dual-frequency frames are 320 x 240 and see the rays of the even
// rows and columns of the maps; the buffer handed over is exactly that big.
TEST_F(MapDepth, BinnedFrameReadsOnlyItsOwnPixels) {
    impl_->m_binning = 2;
    // Maps whose element (2r, 2c) holds the ray the fixture gives (r, c), so
    // that binned pixel (r, c) lands at column 4c - 320, row 4r - 420; any
    // other element would land elsewhere.
    for (int r = 0; r < 480; ++r) {
        for (int c = 0; c < 640; ++c) {
            impl_->m_rayMapX[r * 640 + c] = (c / 2 - 320) / 256.0f;
            impl_->m_rayMapY[r * 640 + c] = (r / 2 - 240) / 256.0f;
        }
    }
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    Map(out, DepthRect(320, 240, 120, 150, 100, 200, 2500), nv12, kColorW, kColorH);
    ExpectRect(out.depth, out.w, out.h, 120, 150, 100, 200, 2500);
}

TEST_F(MapDepth, SingleFrequencyStreamUsesItsOwnMaps) {
    Install(zebapi::STREAM_QVGA_SINGLE_FREQ);
    impl_->m_binning = 2;  // a 320-wide calibration; the single-frequency frames are not binned
    // The QVGA maps span the same field: pixel (r, c) has the ray of VGA pixel
    // (2r, 2c), so the spacing on the colour image is 8 pixels. Give the
    // colour camera half the focal length to bring it back to 4.
    impl_->m_calib.colorIntrinsics.fx = 512;
    impl_->m_calib.colorIntrinsics.fy = 512;
    std::vector<unsigned char> nv12 = Nv12(kColorW, kColorH);
    Result out;
    // QVGA rows 100..130, cols 100..150 -> VGA rays of rows 200..260, cols 200..300,
    // which with f = 512 land at column 2c_vga - 640 + 960 and row 2r_vga - 480 + 540.
    Map(out, DepthRect(320, 240, 100, 130, 100, 150, 800), nv12, kColorW, kColorH);
    const cv::Mat aligned(kColorH, kColorW, CV_16UC1, out.depth);
    // Landing cells: columns 720..916 step 4, rows 460..576 step 4.
    EXPECT_EQ(aligned.at<unsigned short>(500, 800), 800);
    EXPECT_EQ(aligned.at<unsigned short>(461, 721), 800);
    EXPECT_EQ(aligned.at<unsigned short>(570, 910), 800);
    EXPECT_EQ(aligned.at<unsigned short>(450, 800), 0);
    EXPECT_EQ(aligned.at<unsigned short>(500, 930), 0);
}

// --- through Init, with real lenses and extrinsics ---------------------------------

// The colour camera as a test sees it: depth-camera point P lands at
// (fx x / z + cx, fy y / z + cy) of R P + T, worked in double precision.
struct ColourView {
    double R[9];
    double T[3];
    double fx, fy, cx, cy;

    bool Project(double X, double Y, double Z, int& u, int& v) const {
        const double x = R[0] * X + R[1] * Y + R[2] * Z + T[0];
        const double y = R[3] * X + R[4] * Y + R[5] * Z + T[1];
        const double z = R[6] * X + R[7] * Y + R[8] * Z + T[2];
        const double uf = fx * x / z + cx, vf = fy * y / z + cy;
        if (uf < 0 || vf < 0 || uf >= kColorW || vf >= kColorH) return false;
        u = static_cast<int>(uf);
        v = static_cast<int>(vf);
        return true;
    }
};

// A flat patch of depth over depth pixels [r0, r1) x [c0, c1), nothing
// elsewhere. Depth pixels well inside the patch must find the patch's depth
// where the colour view puts them; pixels well outside (given the same depth)
// must find nothing there.
void ExpectPatchRegistered(ReconstructionImpl& impl, const ColourView& view) {
    const int r0 = 150, r1 = 330, c0 = 200, c1 = 440;
    const unsigned short value = 1500;
    unsigned short* depth = new unsigned short[640 * 480]();
    for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) depth[r * 640 + c] = value;
    }
    std::vector<unsigned char> nv12(kColorW * kColorH * 3 / 2, 128);
    unsigned char* color = nullptr;
    int w = 0, h = 0;
    impl.MapDepthToRGB(&color, &depth, nv12.data(), kColorW, kColorH, w, h);
    ASSERT_EQ(w, kColorW);
    ASSERT_EQ(h, kColorH);

    int inside = 0, outside = 0, wrongInside = 0, wrongOutside = 0;
    constexpr int kMargin = 5;  // depth pixels; about 15 colour pixels here
    for (int r = 20; r < 460; r += 3) {
        for (int c = 20; c < 620; c += 3) {
            const bool in = r >= r0 + kMargin && r < r1 - kMargin && c >= c0 + kMargin &&
                            c < c1 - kMargin;
            const bool out = r < r0 - kMargin || r >= r1 + kMargin || c < c0 - kMargin ||
                             c >= c1 + kMargin;
            if (!in && !out) continue;
            const double X = impl.m_rayMapX[r * 640 + c] * value;
            const double Y = impl.m_rayMapY[r * 640 + c] * value;
            int u, v;
            if (!view.Project(X, Y, value, u, v)) continue;
            const unsigned short got = depth[v * kColorW + u];
            if (in) {
                ++inside;
                wrongInside += got != value;
            } else {
                ++outside;
                wrongOutside += got != 0;
            }
        }
    }
    EXPECT_GT(inside, 3000);
    EXPECT_GT(outside, 3000);
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
    delete[] color;
    delete[] depth;
}

ColourView RotationVectorView(const double rvec[3], const double T[3], double fx, double fy,
                              double cx, double cy) {
    ColourView view{};
    cv::Mat R;
    cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(rvec)), R);
    for (int k = 0; k < 9; ++k) view.R[k] = R.at<double>(k / 3, k % 3);
    for (int k = 0; k < 3; ++k) view.T[k] = T[k];
    view.fx = fx;
    view.fy = fy;
    view.cx = cx;
    view.cy = cy;
    return view;
}

TEST(MapDepthCalibrated, ProjectsThroughTheAdjustedExtrinsics) {
    auto impl = std::make_unique<ReconstructionImpl>();
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    impl->Init(calib.binned, calib.full);
    // Stored rotation vector (0.004, -0.012, 0.002) plus the adjustment
    // (5e-4, -3e-4, 2e-4); translation (-25.3, 0.8, 1.9) mm.
    const double rvec[3] = {0.0045, -0.0123, 0.0022};
    const double T[3] = {-25.3, 0.8, 1.9};
    ExpectPatchRegistered(*impl, RotationVectorView(rvec, T, 1375.2, 1372.8, 962.3, 541.8));
    impl->Release();
}

TEST(MapDepthCalibrated, WithoutColourCalibrationUsesTheBuiltInCamera) {
    auto impl = std::make_unique<ReconstructionImpl>();
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    // No colour lens: the stored rotation and translation must be ignored too.
    for (zebapi::CameraCalibrationParam* c : {&calib.binned, &calib.full}) {
        c->colorIntrinsics = zebapi::Intrinsics();
        c->rotation[0] = 0.5f;
        c->translation[0] = 400.0f;
        c->extrinsicAdjustCount = 0;
    }
    impl->Init(calib.binned, calib.full);
    ColourView view{};
    const double R[9] = {0.9979966282844543,  -0.01660037972033024, -0.06105087324976921,
                         0.01507930550724268, 0.999566376209259,    -0.025291800498962402,
                         0.06144425645470619, 0.02432052604854107,  0.9978141784667969};
    const double T[3] = {-8.464713096618652, 13.488879203796387, 29.002750396728516};
    for (int k = 0; k < 9; ++k) view.R[k] = R[k];
    for (int k = 0; k < 3; ++k) view.T[k] = T[k];
    view.fx = 948.6358642578125;
    view.fy = 944.2049560546875;
    view.cx = 983.4029541015625;
    view.cy = 575.1525268554688;
    ExpectPatchRegistered(*impl, view);
    impl->Release();
}

}  // namespace

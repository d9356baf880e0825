// Organised point clouds: border and corner cuts, the choice of ray maps by
// image size, binned indexing, and sizes that do not fit the maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;
using zebapi::StreamType;

constexpr int kColorW = 1920, kColorH = 1080;
constexpr float kSentinel = -12345.0f;

// Map values that identify their element, so a wrong index shows.
float MapXValue(long long k) { return static_cast<float>(k % 4099) * 0.001f - 2.0f; }
float MapYValue(long long k) { return static_cast<float>(k % 3001) * -0.0007f + 1.0f; }

// An instance whose ray maps are filled directly, sized exactly as Init
// sizes them so that a read past them is a read past an allocation.
class PointCloud : public ::testing::Test {
protected:
    void Install(StreamType stream) {
        impl_ = std::make_unique<ReconstructionImpl>();
        impl_->m_streamType = stream;
        const int w = stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? 320 : 640;
        const int h = stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? 240 : 480;
        depthMapPixels_ = w * h;
        impl_->m_rayMapX = new float[depthMapPixels_];
        impl_->m_rayMapY = new float[depthMapPixels_];
        for (long long k = 0; k < depthMapPixels_; ++k) {
            impl_->m_rayMapX[k] = MapXValue(k);
            impl_->m_rayMapY[k] = MapYValue(k) + 0.5f;  // differs from the colour map
        }
        impl_->m_colorRayMapX = new float[kColorW * kColorH];
        impl_->m_colorRayMapY = new float[kColorW * kColorH];
        for (long long k = 0; k < kColorW * kColorH; ++k) {
            impl_->m_colorRayMapX[k] = MapXValue(k) * 0.5f;
            impl_->m_colorRayMapY[k] = MapYValue(k);
        }
        impl_->m_initialized = true;
    }
    void TearDown() override {
        if (impl_) impl_->Release();
    }

    std::unique_ptr<ReconstructionImpl> impl_;
    long long depthMapPixels_ = 0;
};

std::vector<unsigned short> DepthPattern(int w, int h) {
    std::vector<unsigned short> depth(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < depth.size(); ++i) {
        depth[i] = static_cast<unsigned short>(i % 7 == 3 ? 0 : 500 + (i * 37) % 60000);
    }
    return depth;
}

// The cut rules pixel by pixel, written out as stated for the camera: two
// rows/columns at the top/left, one at the bottom/right, and a right-angled
// triangle of legs m off each corner.
bool Retained(long long row, long long col, long long w, long long h, long long m) {
    return 2 <= row && row <= h - 2 && 2 <= col && col <= w - 2 && m <= col + row &&
           col + row <= w + h - m && col - row <= w - m && row - col <= h - m;
}

struct CloudCase {
    const char* name;
    StreamType stream;
    int binning;
    int w, h;
    bool colorMaps;   // which maps the size selects
    int margin;       // m = 50 / s, halved in the single-frequency stream
};

const CloudCase kCloudCases[] = {
    {"vga_full", zebapi::STREAM_VGA_DUAL_FREQ, 1, 640, 480, false, 50},
    {"vga_binned", zebapi::STREAM_VGA_DUAL_FREQ, 2, 320, 240, false, 25},
    {"qvga", zebapi::STREAM_QVGA_SINGLE_FREQ, 1, 320, 240, false, 25},
    {"color", zebapi::STREAM_VGA_DUAL_FREQ, 1, 1920, 1080, true, 50},
    {"color_width_only", zebapi::STREAM_VGA_DUAL_FREQ, 1, 1920, 300, true, 50},
    {"color_height_only", zebapi::STREAM_VGA_DUAL_FREQ, 1, 200, 1080, true, 50},
    // Sizes that do not fit the chosen map at this binning: every pixel
    // whose map element would lie past the map must come out as (0, 0, 0).
    {"qvga_binned", zebapi::STREAM_QVGA_SINGLE_FREQ, 2, 320, 240, false, 12},
    {"color_binned", zebapi::STREAM_VGA_DUAL_FREQ, 2, 1920, 1080, true, 25},
    {"vga_image_binned", zebapi::STREAM_VGA_DUAL_FREQ, 2, 640, 480, false, 25},
    {"too_wide", zebapi::STREAM_VGA_DUAL_FREQ, 1, 700, 480, false, 50},
    {"too_tall", zebapi::STREAM_VGA_DUAL_FREQ, 1, 640, 600, false, 50},
    {"qvga_given_vga", zebapi::STREAM_QVGA_SINGLE_FREQ, 1, 640, 480, false, 25},
    {"small", zebapi::STREAM_VGA_DUAL_FREQ, 1, 100, 60, false, 50},
    {"tiny", zebapi::STREAM_VGA_DUAL_FREQ, 1, 3, 3, false, 50},
};

class PointCloudSizes : public PointCloud, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(PointCloudSizes, MatchesTheCutRulesPixelByPixel) {
    const CloudCase& c = GetParam();
    Install(c.stream);
    impl_->m_binning = c.binning;
    const std::vector<unsigned short> depth = DepthPattern(c.w, c.h);
    const std::size_t n = depth.size();
    constexpr std::size_t kGuard = 16;
    std::vector<float> points(3 * n + kGuard, kSentinel);
    EXPECT_EQ(impl_->GetCloudPoint(depth.data(), points.data(), c.w, c.h), 0);

    const float* mapX = c.colorMaps ? impl_->m_colorRayMapX : impl_->m_rayMapX;
    const float* mapY = c.colorMaps ? impl_->m_colorRayMapY : impl_->m_rayMapY;
    const long long mapPixels = c.colorMaps ? kColorW * kColorH : depthMapPixels_;
    const long long s = c.binning;
    long long retainedCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const long long row = static_cast<long long>(i) / c.w;
        const long long col = static_cast<long long>(i) % c.w;
        const long long k = (row * c.w * s + col) * s;
        float ex = 0, ey = 0, ez = 0;
        if (Retained(row, col, c.w, c.h, c.margin) && k < mapPixels) {
            const float d = depth[i];
            ex = mapX[k] * d;
            ey = mapY[k] * d;
            ez = d;
            ++retainedCount;
        }
        ASSERT_EQ(points[3 * i + 0], ex) << c.name << " row " << row << " col " << col;
        ASSERT_EQ(points[3 * i + 1], ey) << c.name << " row " << row << " col " << col;
        ASSERT_EQ(points[3 * i + 2], ez) << c.name << " row " << row << " col " << col;
    }
    for (std::size_t g = 0; g < kGuard; ++g) EXPECT_EQ(points[3 * n + g], kSentinel);
    if (std::string(c.name) != "tiny") {
        EXPECT_GT(retainedCount, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PointCloudSizes, ::testing::ValuesIn(kCloudCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The named corners of the cut, independent of the reference predicate.
TEST_F(PointCloud, MarginAndBorderCornerCases) {
    Install(zebapi::STREAM_VGA_DUAL_FREQ);
    const int w = 640, h = 480;
    std::vector<unsigned short> depth(w * h, 1000);
    std::vector<float> points(3 * w * h, kSentinel);
    impl_->GetCloudPoint(depth.data(), points.data(), w, h);
    auto z = [&](int row, int col) { return points[3 * (row * w + col) + 2]; };
    EXPECT_EQ(z(2, 48), 1000.0f);   // col + row = 50: retained
    EXPECT_EQ(z(2, 47), 0.0f);      // 49: in the top-left triangle
    EXPECT_EQ(z(1, 320), 0.0f);     // row 1 always cut
    EXPECT_EQ(z(240, 1), 0.0f);     // column 1 always cut
    EXPECT_EQ(z(478, 320), 1000.0f);  // row h - 2 kept
    EXPECT_EQ(z(240, 638), 1000.0f);  // column w - 2 kept
    EXPECT_EQ(z(479, 320), 0.0f);
    EXPECT_EQ(z(240, 639), 0.0f);
    EXPECT_EQ(z(478, 638), 0.0f);   // bottom-right triangle: 1116 > 1070
    EXPECT_EQ(z(2, 592), 1000.0f);  // top-right: col - row = 590 = w - m
    EXPECT_EQ(z(2, 593), 0.0f);
    EXPECT_EQ(z(432, 2), 1000.0f);  // bottom-left: row - col = 430 = h - m
    EXPECT_EQ(z(433, 2), 0.0f);
    // The point lies along the ray with the depth as z.
    EXPECT_EQ(points[3 * (100 * w + 200) + 0], impl_->m_rayMapX[100 * w + 200] * 1000.0f);
    EXPECT_EQ(points[3 * (100 * w + 200) + 1], impl_->m_rayMapY[100 * w + 200] * 1000.0f);
}

TEST_F(PointCloud, ZeroDepthInsideTheRegionGivesTheOrigin) {
    Install(zebapi::STREAM_VGA_DUAL_FREQ);
    const int w = 640, h = 480;
    std::vector<unsigned short> depth(w * h, 0);
    std::vector<float> points(3 * w * h, kSentinel);
    impl_->GetCloudPoint(depth.data(), points.data(), w, h);
    for (float v : points) ASSERT_EQ(v, 0.0f);
}

struct NoMapsCase {
    const char* name;
    bool initThenRelease;
    bool badBinning;
};

TEST_F(PointCloud, WithoutUsableMapsEveryPixelIsTheOrigin) {
    const NoMapsCase cases[] = {
        {"before_init", false, false},
        {"after_release", true, false},
        {"binning_zero", false, true},
    };
    for (const NoMapsCase& c : cases) {
        if (impl_) impl_->Release();
        if (c.initThenRelease || c.badBinning) {
            Install(zebapi::STREAM_VGA_DUAL_FREQ);
        } else {
            impl_ = std::make_unique<ReconstructionImpl>();
        }
        if (c.initThenRelease) impl_->Release();
        if (c.badBinning) impl_->m_binning = 0;
        for (const auto& size : {std::pair<int, int>{640, 480}, {1920, 1080}, {320, 240}}) {
            const std::vector<unsigned short> depth = DepthPattern(size.first, size.second);
            std::vector<float> points(3 * depth.size(), kSentinel);
            impl_->GetCloudPoint(depth.data(), points.data(), size.first, size.second);
            for (float v : points) ASSERT_EQ(v, 0.0f) << c.name << " " << size.first;
        }
    }
}

TEST_F(PointCloud, EmptyOrNegativeSizesWriteNothing) {
    Install(zebapi::STREAM_VGA_DUAL_FREQ);
    unsigned short depth[4] = {1000, 1000, 1000, 1000};
    const int sizes[][2] = {{0, 480}, {640, 0}, {-640, 480}, {-2, -2}};
    for (const auto& s : sizes) {
        float points[12];
        std::fill(std::begin(points), std::end(points), kSentinel);
        EXPECT_EQ(impl_->GetCloudPoint(depth, points, s[0], s[1]), 0);
        for (float v : points) EXPECT_EQ(v, kSentinel) << s[0] << " x " << s[1];
    }
}

}  // namespace

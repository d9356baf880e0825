// The nearest-neighbour remap table and its gathers against cv::remap
// (INTER_NEAREST, constant 0 border), alone and after cv::cvtColor from NV12.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "geometry/color_undistortion.h"
#include "support/guarded_bytes.h"
#include "support/path_tests.h"

namespace zebtest {
namespace {

using zebapi::detail::BuildNearestRemapTable;
using zebapi::detail::kRemapOutside;
using zebapi::detail::RemapCoordinate;
using zebapi::detail::RemapGatherBgr;
using zebapi::detail::RemapGatherNv12ToBgr;
using zebapi::detail::SampleReads;

// Both ways the vector NV12 gather reads its samples.
constexpr SampleReads kBothReads[] = {SampleReads::kGathers, SampleReads::kLoads};

// Every source pixel gets a distinct colour that is never (0, 0, 0), so the
// output tells exactly which pixel (or the border) was taken.
cv::Mat LabelledImage(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(x & 255, y & 255, 1 + ((x >> 8) | ((y >> 8) << 4)));
    return m;
}

// Map coordinates around and beyond the image, with many exact halves, the
// awkward values near them, and non-finite ones.
void FillAwkwardMap(cv::Mat& map, int limit, std::mt19937& rng) {
    const float specials[] = {-0.5f, 0.5f, 1.5f, 2.5f, -0.51f, -0.49f, -1.5f,
                              static_cast<float>(limit) - 0.5f, static_cast<float>(limit) - 0.51f,
                              static_cast<float>(limit) - 1.5f, static_cast<float>(limit),
                              std::nextafter(0.5f, 1.0f), std::nextafter(-0.5f, -1.0f),
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e9f, -3e9f, 40000.0f, -40000.0f};
    std::uniform_real_distribution<float> any(-3.0f, limit + 3.0f);
    std::uniform_int_distribution<int> halves(-4, 2 * limit + 4);
    std::uniform_int_distribution<int> pick(0, 9);
    for (float& v : cv::Mat_<float>(map)) {
        const int p = pick(rng);
        if (p < 4) v = any(rng);
        else if (p < 8) v = 0.5f * static_cast<float>(halves(rng));
        else v = specials[rng() % (sizeof specials / sizeof specials[0])];
    }
}

class RemapPaths : public zebtest::PathTest {};

cv::Mat RemapByTable(const cv::Mat& src, const cv::Mat& mapX, const cv::Mat& mapY, KernelPath path) {
    std::vector<std::uint32_t> table(mapX.total());
    BuildNearestRemapTable(mapX.ptr<float>(), mapY.ptr<float>(), table.size(), src.cols, src.rows, table.data());
    cv::Mat out(mapX.size(), CV_8UC3, cv::Scalar::all(99));
    RemapGatherBgr(src.ptr(), src.cols, src.rows, table.data(), table.size(), out.ptr(), path);
    return out;
}

cv::Mat OpenCvRemap(const cv::Mat& src, const cv::Mat& mapX, const cv::Mat& mapY) {
    cv::Mat out;
    cv::remap(src, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

TEST_P(RemapPaths, AwkwardCoordinatesPickTheSamePixelsAsRemap) {
    std::mt19937 rng(11);
    const cv::Size srcSizes[] = {{1, 1}, {3, 2}, {17, 9}, {300, 260}};
    const cv::Size dstSizes[] = {{1, 1}, {7, 3}, {64, 48}, {333, 101}};
    for (const cv::Size& s : srcSizes)
        for (const cv::Size& d : dstSizes) {
            const cv::Mat src = LabelledImage(s.width, s.height);
            cv::Mat mapX(d, CV_32FC1), mapY(d, CV_32FC1);
            FillAwkwardMap(mapX, s.width, rng);
            FillAwkwardMap(mapY, s.height, rng);
            const cv::Mat want = OpenCvRemap(src, mapX, mapY);
            ASSERT_EQ(cv::norm(RemapByTable(src, mapX, mapY, Path()), want, cv::NORM_INF), 0) << s << " -> " << d;
        }
}

TEST(RemapTable, CoordinateRoundingIsHalfToEvenAndSaturating) {
    struct Case { float v; int want; };
    const Case cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {0.49999997f, 0},
                          {-0.50000006f, -1}, {32767.0f, 32767}, {40000.0f, 32767}, {-40000.0f, -32768},
                          {3e9f, -32768}, {std::numeric_limits<float>::quiet_NaN(), -32768}};
    for (const Case& c : cases) EXPECT_EQ(RemapCoordinate(c.v), c.want) << c.v;
}

// The coordinate is the nearest integer (ties to even; NaN and anything
// outside the int range the most negative int) saturated to 16 bits, which is
// also OpenCV's own float-to-short conversion, the one remap applies to float
// maps: for floats spread over every bit pattern (NaNs, infinities and
// subnormals among them), and for the floats within 8 ulps of every
// half-integer around the 16-bit range, where ties and saturation decide.
TEST(RemapTable, CoordinateEqualsOpenCvsConversionAcrossTheFloats) {
    auto check = [](float v) {
        const bool inRange = v >= -2147483648.0f && v < 2147483648.0f;
        const long long nearest = inRange ? static_cast<long long>(std::nearbyint(v)) : INT_MIN;
        const int want = static_cast<int>(std::min<long long>(32767, std::max<long long>(-32768, nearest)));
        if (RemapCoordinate(v) == want && cv::saturate_cast<short>(v) == want) return true;
        ADD_FAILURE() << "coordinate " << v << " gives " << RemapCoordinate(v) << ", OpenCV "
                      << cv::saturate_cast<short>(v) << ", want " << want;
        return false;
    };
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 613) {
        const auto b = static_cast<std::uint32_t>(bits);
        float v;
        std::memcpy(&v, &b, sizeof v);
        ASSERT_TRUE(check(v));
    }
    for (int k = -2 * 32772; k <= 2 * 32772; ++k) {
        float v = 0.5f * static_cast<float>(k);
        for (int step = 0; step < 8; ++step) v = std::nextafter(v, -1e9f);
        for (int step = 0; step <= 16; ++step, v = std::nextafter(v, 1e9f)) ASSERT_TRUE(check(v));
    }
}

// The colour camera's undistortion maps: a realistic, smooth map with a
// border of outside pixels, 1920 x 1080.
void UndistortionMaps(cv::Mat& mapX, cv::Mat& mapY) {
    const cv::Mat k = (cv::Mat_<double>(3, 3) << 1380.0, 0, 955.5, 0, 1378.0, 542.25, 0, 0, 1);
    const cv::Mat dist = (cv::Mat_<double>(1, 5) << 0.12, -0.31, 0.0012, -0.0007, 0.11);
    cv::initUndistortRectifyMap(k, dist, cv::Mat(), k, cv::Size(1920, 1080), CV_32FC1, mapX, mapY);
}

TEST_P(RemapPaths, UndistortionMapsEqualRemap) {
    cv::Mat mapX, mapY;
    UndistortionMaps(mapX, mapY);
    const cv::Mat src = LabelledImage(1920, 1080);
    const cv::Mat want = OpenCvRemap(src, mapX, mapY);
    EXPECT_EQ(cv::norm(RemapByTable(src, mapX, mapY, Path()), want, cv::NORM_INF), 0);
}

// The fused gather equals cvtColor(NV12 -> BGR) followed by remap, on every
// path, including counts that leave every tail after the 8-pixel steps.
TEST_P(RemapPaths, FusedNv12GatherEqualsCvtColorThenRemap) {
    std::mt19937 rng(5);
    struct Frame { int w, h; bool undistort; };
    const Frame frames[] = {{2, 4, false}, {4, 2, false}, {18, 6, false}, {64, 36, false}, {1920, 1080, true}};
    for (const Frame& f : frames) {
        cv::Mat nv12(f.h * 3 / 2, f.w, CV_8UC1);
        cv::randu(nv12, 0, 256);
        cv::Mat bgr;
        cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
        cv::Mat mapX, mapY;
        if (f.undistort) {
            UndistortionMaps(mapX, mapY);
        } else {
            mapX.create(13, 29, CV_32FC1);
            mapY.create(13, 29, CV_32FC1);
            FillAwkwardMap(mapX, f.w, rng);
            FillAwkwardMap(mapY, f.h, rng);
        }
        const cv::Mat want = OpenCvRemap(bgr, mapX, mapY);
        std::vector<std::uint32_t> table(mapX.total());
        BuildNearestRemapTable(mapX.ptr<float>(), mapY.ptr<float>(), table.size(), f.w, f.h, table.data());
        for (std::size_t count : {table.size(), table.size() - 1, table.size() - 7, std::size_t{5}}) {
            for (SampleReads reads : kBothReads) {
                std::vector<std::uint8_t> got(3 * table.size() + 3, 42);
                RemapGatherNv12ToBgr(nv12.ptr(), f.w, f.h, table.data(), count, got.data(), Path(), reads);
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + 3 * count, want.ptr()))
                    << f.w << "x" << f.h << " count " << count << " reads " << static_cast<int>(reads);
                ASSERT_TRUE(std::all_of(got.begin() + 3 * count, got.end(), [](std::uint8_t b) { return b == 42; }))
                    << "wrote past the count";
            }
        }
    }
}

// A table built for a larger image, used on a smaller one, must read nothing
// outside the smaller image: such entries, the first column and row past it
// included, give the border colour.
TEST_P(RemapPaths, EntriesBeyondTheImageGiveZero) {
    const int bigW = 64, bigH = 32, w = 16, h = 8;
    std::vector<std::uint32_t> table;
    for (int y = 0; y < bigH; y += 3)
        for (int x = 0; x < bigW; x += 5) table.push_back((static_cast<std::uint32_t>(y) << 16) | x);
    for (int k = 0; k < h; ++k) table.push_back((static_cast<std::uint32_t>(k) << 16) | w);  // column w
    for (int k = 0; k < w; ++k) table.push_back((static_cast<std::uint32_t>(h) << 16) | k);  // row h
    table.push_back(kRemapOutside);
    std::vector<std::uint8_t> bgr(3 * w * h, 200);
    std::vector<std::uint8_t> nv12(w * h * 3 / 2, 200);
    // Both buffers run on past the frame with non-zero bytes, so that a read
    // of column w of the last row, or of row h, would show as a colour.
    bgr.resize(bgr.size() + 3 * w, 200);
    nv12.resize(nv12.size() + w, 200);
    std::vector<std::uint8_t> a(3 * table.size()), b(3 * table.size()), c(3 * table.size());
    RemapGatherBgr(bgr.data(), w, h, table.data(), table.size(), a.data(), Path());
    RemapGatherNv12ToBgr(nv12.data(), w, h, table.data(), table.size(), b.data(), Path(), SampleReads::kGathers);
    RemapGatherNv12ToBgr(nv12.data(), w, h, table.data(), table.size(), c.data(), Path(), SampleReads::kLoads);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const bool inside = (table[i] & 0xFFFF) < static_cast<std::uint32_t>(w) &&
                            (table[i] >> 16) < static_cast<std::uint32_t>(h);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a[3 * i + k] != 0, inside) << i;
            EXPECT_EQ(b[3 * i + k] != 0, inside) << i;
            EXPECT_EQ(c[3 * i + k] != 0, inside) << i;
        }
    }
}

// Map coordinates that round to the first column or row past the source, or
// to -1, are border pixels of the table itself; those that round to the
// last column or row are not.
TEST(RemapTable, CoordinatesRoundingPastTheSourceAreBorder) {
    const int w = 16, h = 8;
    struct Case {
        float x, y;
        bool inside;
    };
    const Case cases[] = {{15.49f, 7.0f, true}, {15.5f, 7.0f, false}, {16.0f, 3.0f, false}, {3.0f, 7.49f, true},
                          {3.0f, 7.5f, false},  {3.0f, 8.0f, false},  {-0.5f, 0.0f, true},  {-0.51f, 0.0f, false},
                          {0.0f, -0.51f, false}};
    for (const Case& c : cases) {
        std::uint32_t entry = 0;
        BuildNearestRemapTable(&c.x, &c.y, 1, w, h, &entry);
        const std::uint32_t want = c.inside ? (static_cast<std::uint32_t>(RemapCoordinate(c.y)) << 16) |
                                                  static_cast<std::uint32_t>(RemapCoordinate(c.x))
                                            : kRemapOutside;
        EXPECT_EQ(entry, want) << c.x << ", " << c.y;
    }
}

// The image's last pixel (fetched specially by the vector gather) and every
// tail length after the 8-pixel steps.
TEST_P(RemapPaths, LastPixelAndTailsOfTheBgrGather) {
    for (const cv::Size s : {cv::Size(2, 1), cv::Size(1, 3), cv::Size(5, 4), cv::Size(31, 7)}) {
        const cv::Mat src = LabelledImage(s.width, s.height);
        const std::uint32_t last = (static_cast<std::uint32_t>(s.height - 1) << 16) | (s.width - 1);
        for (std::size_t count = 1; count <= 19; ++count) {
            std::vector<std::uint32_t> table(count, last);
            for (std::size_t i = 0; i < count; i += 3) table[i] = static_cast<std::uint32_t>(i % s.width);
            std::vector<std::uint8_t> out(3 * count + 5, 42);
            RemapGatherBgr(src.ptr(), s.width, s.height, table.data(), count, out.data(), Path());
            for (std::size_t i = 0; i < count; ++i) {
                const int x = table[i] & 0xFFFF, y = table[i] >> 16;
                const cv::Vec3b want = src.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c) ASSERT_EQ(out[3 * i + c], want[c]) << s << " " << i;
            }
            ASSERT_TRUE(std::all_of(out.begin() + 3 * count, out.end(), [](std::uint8_t b) { return b == 42; }));
        }
    }
}

// Frames that end right before an inaccessible page: gathering the last
// pixel (and so the last chroma pair) on every path must not fault.
TEST_P(RemapPaths, GathersStayInsideFramesThatEndAtAGuardPage) {
    for (const cv::Size s : {cv::Size(2, 2), cv::Size(4, 2), cv::Size(6, 4), cv::Size(64, 36)}) {
        cv::Mat nv12(s.height * 3 / 2, s.width, CV_8UC1);
        cv::randu(nv12, 0, 256);
        cv::Mat bgr;
        cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
        GuardedBytes guardedNv12(nv12.total()), guardedBgr(bgr.total() * 3);
        guardedNv12.Fill(nv12.ptr());
        guardedBgr.Fill(bgr.ptr());
        // Every pixel, last ones first, in a count that leaves a tail.
        std::vector<std::uint32_t> table;
        for (int y = s.height - 1; y >= 0; --y)
            for (int x = s.width - 1; x >= 0; --x) table.push_back((static_cast<std::uint32_t>(y) << 16) | x);
        table.push_back(kRemapOutside);
        std::vector<std::uint8_t> a(3 * table.size()), b(3 * table.size()), c(3 * table.size());
        RemapGatherBgr(guardedBgr.data(), s.width, s.height, table.data(), table.size(), a.data(), Path());
        RemapGatherNv12ToBgr(guardedNv12.data(), s.width, s.height, table.data(), table.size(), b.data(), Path(),
                             SampleReads::kGathers);
        RemapGatherNv12ToBgr(guardedNv12.data(), s.width, s.height, table.data(), table.size(), c.data(), Path(),
                             SampleReads::kLoads);
        for (std::size_t i = 0; i + 1 < table.size(); ++i) {
            const cv::Vec3b want = bgr.at<cv::Vec3b>(table[i] >> 16, table[i] & 0xFFFF);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(a[3 * i + k], want[k]) << s << " " << i;
                ASSERT_EQ(b[3 * i + k], want[k]) << s << " " << i;
                ASSERT_EQ(c[3 * i + k], want[k]) << s << " " << i;
            }
        }
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(RemapPaths);

}  // namespace
}  // namespace zebtest

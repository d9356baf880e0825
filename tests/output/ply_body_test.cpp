// The PLY body of a full frame against lines printed one by one with "%d"
// from the truncated coordinates: random points of every magnitude and sign,
// the int range's ends, values just inside and outside them, and NaN.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

namespace fs = std::filesystem;

// What "%d" of the coordinate truncated toward zero prints; beyond the int
// range the value saturates and NaN prints as 0 (the writer's choice for
// conversions C++ leaves undefined).
int Truncated(float v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(static_cast<double>(v));
    if (t >= 2147483647.0) return std::numeric_limits<int>::max();
    if (t <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

TEST(PlyBody, EveryLineIsPrintfOfTheTruncatedPoint) {
    constexpr int kW = 640, kH = 480;
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, -0.99f, 0.99f, -1.0f, 2147483520.0f, -2147483648.0f,
                              2147483648.0f, -2147483904.0f, 1e30f, -1e30f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 9.9999f, -100000.5f};
    std::vector<float> points(3 * kW * kH);
    for (std::size_t i = 0; i < points.size(); ++i) {
        switch (rng() % 4) {
            case 0: points[i] = unit(rng) * 10.0f; break;
            case 1: points[i] = unit(rng) * 8000.0f; break;
            case 2: points[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 32)); break;
            default: points[i] = specials[rng() % (sizeof specials / sizeof specials[0])]; break;
        }
    }
    std::string expected;
    char line[64];
    for (int i = 0; i < kW * kH; ++i) {
        if (i < 2 * kW) {
            expected += "0 0 0\n";
            continue;
        }
        std::snprintf(line, sizeof line, "%d %d %d\n", Truncated(points[3 * i]), Truncated(points[3 * i + 1]),
                      Truncated(points[3 * i + 2]));
        expected += line;
    }

    const fs::path dir = fs::temp_directory_path() / ("zeb_ply_body_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    zebapi::ReconstructionImpl impl;
    impl.m_width = kW;
    impl.m_height = kH;
    impl.SavePointCloud(points.data(), (dir / "cloud").string());
    std::ifstream in(dir / "cloud_0.ply", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);

    const std::string marker = "end_header\n";
    const std::size_t body = file.find(marker);
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(file.find("element vertex 307200\n"), std::string::npos);
    const std::string actual = file.substr(body + marker.size());
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

}  // namespace

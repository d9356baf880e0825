// The temperature-drift recorder: the record line's fields and formats, the
// recording interval, frames too small for the sample pattern, an unset
// path, and the time stamp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
    return fields;
}

std::string Fixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

// Raw plane with the temperature code in samples 188 / 190.
std::vector<unsigned short> RawWithCode(std::size_t samples, int code) {
    std::vector<unsigned short> raw(samples, 0);
    raw[188] = static_cast<unsigned short>((code >> 8) << 2);
    raw[190] = static_cast<unsigned short>((code & 0xff) << 2);
    return raw;
}

// A record file of this process alone: the suite runs once per kernel path,
// and those runs may overlap.
std::string ScratchPath(const std::string& name) {
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
}

struct Recorder {
    zebapi::ReconstructionImpl impl;
    std::string path;
    explicit Recorder(const char* name) {
        path = ScratchPath(name);
        std::remove(path.c_str());
        impl.m_tempTestFilePath = path;
    }
    ~Recorder() { std::remove(path.c_str()); }
};

TEST(TemperatureTest, RecordLineFields) {
    struct Case {
        int code;
        const char* temperatureText;  // default six-significant-digit output
    } cases[] = {{350, "35"}, {300, "25.7407"}, {296, "25"}};
    for (const Case& c : cases) {
        Recorder r("zeb_temperature_fields.csv");
        r.impl.m_width = 640;
        r.impl.m_height = 480;
        r.impl.m_lastDistance1 = 12.5f;
        r.impl.m_lastDistance2 = 1234.0625f;
        std::vector<unsigned short> depth(640 * 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) depth[y * 640 + x] = static_cast<unsigned short>(y * 3 + x);
        const auto raw = RawWithCode(4 * 640 * 480, c.code);
        r.impl.TemperatureTest(raw.data(), depth.data());
        r.impl.m_tempTestFile.close();

        const auto lines = ReadLines(r.path);
        ASSERT_EQ(lines.size(), 1u);
        const auto f = Split(lines[0]);
        ASSERT_EQ(f.size(), 15u) << lines[0];
        int k = 0;
        for (int y : {200, 240, 280})
            for (int x : {280, 320, 360}) EXPECT_EQ(f[k++], std::to_string(y * 3 + x));
        const double T = static_cast<float>((c.code - 296) * (5.0 / 27.0) + 25.0);
        const float p1 = static_cast<float>(3.58724e-08 * T * T * T + 1.46942e-05 * T * T +
                                            0.00270372 * T - 0.0950557);
        const float p2 = static_cast<float>(-8.06871e-08 * T * T * T + 1.67766e-05 * T * T +
                                            0.00550856 * T - 0.178587);
        EXPECT_EQ(f[9], "12.500000");
        EXPECT_EQ(f[10], Fixed(static_cast<float>(p1 * 298.256378)));
        EXPECT_EQ(f[11], "1234.062500");
        EXPECT_EQ(f[12], Fixed(static_cast<float>(p2 * 238.732422)));
        EXPECT_EQ(f[13], c.temperatureText);
        EXPECT_TRUE(std::regex_match(f[14], std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}:\d{2}:\d{2})")))
            << f[14];
    }
}

// Calls 0, 60 and 120 record; the counter advances on every call.
TEST(TemperatureTest, EverySixtiethCall) {
    Recorder r("zeb_temperature_interval.csv");
    r.impl.m_width = 640;
    r.impl.m_height = 480;
    std::vector<unsigned short> depth(640 * 480, 1000);
    const auto raw = RawWithCode(4 * 640 * 480, 296);
    for (int call = 0; call < 121; ++call) r.impl.TemperatureTest(raw.data(), depth.data());
    EXPECT_EQ(r.impl.m_tempTestFrameCount, 121);
    EXPECT_EQ(ReadLines(r.path).size(), 3u);
}

// A frame too small for the pattern records 0 for samples outside it, and a
// width below 96 has no temperature code (code 0: -29.8148 C).
TEST(TemperatureTest, SmallFrames) {
    Recorder r("zeb_temperature_small.csv");
    r.impl.m_width = 50;
    r.impl.m_height = 30;
    std::vector<unsigned short> depth(50 * 30);
    for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<unsigned short>(i + 1);
    const auto raw = RawWithCode(4 * 50 * 30, 350);
    r.impl.TemperatureTest(raw.data(), depth.data());
    r.impl.m_tempTestFile.close();
    const auto lines = ReadLines(r.path);
    ASSERT_EQ(lines.size(), 1u);
    const auto f = Split(lines[0]);
    ASSERT_EQ(f.size(), 15u);
    // Centre (25, 15); rows -25 and 55 and columns -15 and 65 are outside.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(f[k], k == 4 ? std::to_string(15 * 50 + 25 + 1) : "0");
    EXPECT_EQ(f[13], "-29.8148");
}

// Without a path nothing is written and nothing fails; the open is retried,
// so a path set later starts recording.
TEST(TemperatureTest, UnsetPathThenSet) {
    zebapi::ReconstructionImpl impl;
    impl.m_width = 640;
    impl.m_height = 480;
    std::vector<unsigned short> depth(640 * 480, 1000);
    const auto raw = RawWithCode(4 * 640 * 480, 296);
    impl.TemperatureTest(raw.data(), depth.data());
    EXPECT_EQ(impl.m_tempTestFrameCount, 1);
    const std::string path = ScratchPath("zeb_temperature_late.csv");
    std::remove(path.c_str());
    impl.m_tempTestFilePath = path;
    impl.m_tempTestFrameCount = 60;
    impl.TemperatureTest(raw.data(), depth.data());
    impl.m_tempTestFile.close();
    EXPECT_EQ(ReadLines(path).size(), 1u);
    std::remove(path.c_str());
}

// An interval of 0 would divide by zero: nothing is recorded.
TEST(TemperatureTest, ZeroIntervalRecordsNothing) {
    Recorder r("zeb_temperature_zero.csv");
    r.impl.m_tempTestInterval = 0;
    r.impl.m_width = 640;
    r.impl.m_height = 480;
    std::vector<unsigned short> depth(640 * 480, 1000);
    const auto raw = RawWithCode(4 * 640 * 480, 296);
    r.impl.TemperatureTest(raw.data(), depth.data());
    r.impl.m_tempTestFile.close();
    EXPECT_TRUE(ReadLines(r.path).empty());
    EXPECT_EQ(r.impl.m_tempTestFrameCount, 1);
}

TEST(TemperatureTest, TimeStampLayout) {
    zebapi::ReconstructionImpl impl;
    EXPECT_TRUE(std::regex_match(impl.GetCurrentTime2Str(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}:\d{2}:\d{2})")));
}

}  // namespace

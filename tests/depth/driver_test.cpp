// The frame driver: CalculateDepth in both streams (lock, allocation, the
// post-filter), DoubleFreqDepth, frames before Init or larger than the
// tables, and EdgeFilter's distance bands.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth_fixtures.h"
#include "frame/param_lock.h"
#include "raw_simulator.h"
#include "support/calibration_fixtures.h"

namespace {

using zebtest::HandTables;

std::unique_ptr<unsigned short[]> Calculate(zebapi::ReconstructionImpl& impl,
                                            const unsigned short* raw, int w, int h) {
    unsigned short* depth = nullptr;
    impl.CalculateDepth(raw, &depth, w, h);
    return std::unique_ptr<unsigned short[]>(depth);
}

// --- EdgeFilter ---------------------------------------------------------------

// Blocks whose four values are m + a, m - a, m + a, m - a: mean m, spread
// sqrt(4 a^2) = 2a, judged against the band of m.
TEST(EdgeFilter, DistanceBands) {
    struct Case {
        int mean, a;
        bool kept;
    } cases[] = {
        {500, 15, true},    // s = 30 <= 30
        {500, 16, false},   // 32 > 30
        {1000, 17, false},  // 34 > 30 at exactly 1000
        {1001, 17, true},   // 34 <= 40 from 1001
        {1500, 20, true},   // 40 <= 40
        {2500, 17, false},  // 2001..3000 is judged against 30, not 40
        {3500, 25, true},   // 50
        {3500, 26, false},
        {5000, 35, false},  // 70 > 60 at exactly 5000
        {5001, 35, true},   // 70 <= 80 from 5001
        {9000, 41, false},  // 82 > 80
        {2000, 0, true},    // flat
    };
    for (const Case& c : cases) {
        // 2 x 3 image: row 0 is computed, rows 1 and 2 are the last two rows.
        std::vector<unsigned short> img = {
            static_cast<unsigned short>(c.mean + c.a), static_cast<unsigned short>(c.mean - c.a),
            static_cast<unsigned short>(c.mean + c.a), static_cast<unsigned short>(c.mean - c.a),
            static_cast<unsigned short>(c.mean - c.a), 7};
        zebapi::EdgeFilter(img.data(), 2, 3);
        EXPECT_EQ(img[0], c.kept ? c.mean + c.a : 0) << c.mean << " " << c.a;
        for (int i = 2; i < 6; ++i) EXPECT_EQ(img[i], 0);
    }
}

// The image is one continuous array: the last column's right-hand
// neighbours are the first column of the next rows.
TEST(EdgeFilter, LastColumnReadsIntoNextRow) {
    std::vector<unsigned short> img = {700, 700, 700, 700, 3000, 3000, 9, 9};  // 2 x 4
    zebapi::EdgeFilter(img.data(), 2, 4);
    EXPECT_EQ(img[0], 700);  // 700 700 / 700 700: flat
    EXPECT_EQ(img[1], 0);    // 700, 700 (next row), 700, 3000: not flat
    EXPECT_EQ(img[2], 0);    // 700 700 / 3000 3000
    for (int i = 4; i < 8; ++i) EXPECT_EQ(img[i], 0);
}

// Extreme values: the squared deviations exceed 32 bits without overflow.
TEST(EdgeFilter, ExtremeValuesAndTinyImages) {
    std::vector<unsigned short> img = {65535, 0, 0, 65535, 0, 0};
    zebapi::EdgeFilter(img.data(), 2, 3);
    EXPECT_EQ(img[0], 0);
    std::vector<unsigned short> flat = {65535, 65535, 65535, 65535, 65535, 65535};
    zebapi::EdgeFilter(flat.data(), 2, 3);
    EXPECT_EQ(flat[0], 65535);
    for (int h : {1, 2}) {
        std::vector<unsigned short> small(3 * h, 100);
        zebapi::EdgeFilter(small.data(), 3, h);
        for (unsigned short v : small) EXPECT_EQ(v, 0);
    }
    zebapi::EdgeFilter(nullptr, 0, 5);  // nothing to touch
}

// --- CalculateDepth -------------------------------------------------------------

struct SimulatedFrame {
    zebtest::CalibrationPair calib;
    zebsim::RawFrame frame;
};

SimulatedFrame SingleFrequencyFrame() {
    SimulatedFrame s{zebtest::SingleFreqCalibration(), {}};
    zebsim::SensorSetup setup;
    setup.stream = zebapi::STREAM_QVGA_SINGLE_FREQ;
    setup.calib = s.calib.full;
    setup.temperatureC = 31.0f;
    const zebsim::CameraModel camera(setup);
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(2400.0, 900.0f));
    scene.boxes.push_back({{-300.0, -200.0, 1000.0}, {300.0, 200.0, 1300.0}, 900.0f});
    scene.spheres.push_back({{400.0, -300.0, 1800.0}, 200.0, 900.0f});
    s.frame = zebsim::Synthesize(camera, zebsim::Render(scene, camera));
    return s;
}

// With the filter on, the result is the unfiltered image through a 3 x 3
// median (OpenCV, replicated border) and then EdgeFilter; the last two rows
// are 0.
TEST(CalculateDepth, PostFilterIsMedianThenEdgeFilter) {
    const SimulatedFrame s = SingleFrequencyFrame();
    std::unique_ptr<zebapi::ReconstructionImpl> impl(new zebapi::ReconstructionImpl());
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_QVGA_SINGLE_FREQ);
    impl->Init(s.calib.binned, s.calib.full);
    const int w = s.frame.width, h = s.frame.height;

    impl->OpenFilter(false);
    const auto plain = Calculate(*impl, s.frame.data(), w, h);
    impl->OpenFilter(true);
    const auto filtered = Calculate(*impl, s.frame.data(), w, h);

    cv::Mat reference;
    cv::medianBlur(cv::Mat(h, w, CV_16UC1, plain.get()), reference, 3);
    zebapi::EdgeFilter(reference.ptr<unsigned short>(), w, h);
    long nonZero = 0;
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(filtered[i], reference.ptr<unsigned short>()[i]) << i;
        nonZero += filtered[i] != 0;
    }
    EXPECT_GT(nonZero, w * h / 2);
    for (int i = (h - 2) * w; i < h * w; ++i) ASSERT_EQ(filtered[i], 0);
    EXPECT_EQ(impl->m_width, w);
    EXPECT_EQ(impl->m_height, h);
    impl->Release();
}

// Before Init and after Release both streams return an allocated image of
// zeros, with the filter on or off.
TEST(CalculateDepth, BeforeInitAndAfterReleaseAllZero) {
    for (zebapi::StreamType stream : {zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::STREAM_VGA_DUAL_FREQ}) {
        for (bool filter : {false, true}) {
            HandTables t(stream);
            const int planes = stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? 1 : 4;
            const std::vector<unsigned short> raw(planes * 4u * t.pixels(), 600);
            t.impl->OpenFilter(filter);
            zebapi::ReconstructionImpl fresh;
            fresh.m_streamType = stream;
            fresh.OpenFilter(filter);
            t.impl->Release();
            for (zebapi::ReconstructionImpl* impl : {&fresh, t.impl.get()}) {
                const auto depth = Calculate(*impl, raw.data(), t.width, t.height);
                ASSERT_NE(depth.get(), nullptr);
                for (std::size_t i = 0; i < t.pixels(); ++i) ASSERT_EQ(depth[i], 0) << i;
            }
        }
    }
}

// A single-frequency frame larger than the 320 x 240 tables: pixels whose map
// index y * W + x reaches past the tables are 0, the rest computed.
TEST(CalculateDepth, FrameLargerThanTablesZeroesTheRest) {
    HandTables t(zebapi::STREAM_QVGA_SINGLE_FREQ);
    t.impl->OpenFilter(false);
    t.impl->m_freq1.offsetMm = 125.0f;  // 2000 mm with phase 0
    const int w = 640, h = 480;
    const auto raw = zebtest::UniformPlane(w, h, {520, 500, 500, 500});
    const auto depth = Calculate(*t.impl, raw.data(), w, h);
    const long tablePixels = static_cast<long>(t.pixels());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 7) {
            const long p = static_cast<long>(y) * w + x;
            if (y == 0 && (x == 94 || x == 95)) continue;  // temperature-code samples
            ASSERT_EQ(depth[p], p < tablePixels ? 2000 : 0) << x << "," << y;
        }
}

// Negative sizes throw std::bad_array_new_length and leave the lock free;
// empty frames return an allocated, empty image.
TEST(CalculateDepth, NegativeAndEmptySizes) {
    for (zebapi::StreamType stream : {zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::STREAM_VGA_DUAL_FREQ}) {
        HandTables t(stream);
        const unsigned short raw[16] = {};
        unsigned short* depth = nullptr;
        EXPECT_THROW(t.impl->CalculateDepth(raw, &depth, -320, 240), std::bad_array_new_length);
        EXPECT_THROW(t.impl->CalculateDepth(raw, &depth, 320, -240), std::bad_array_new_length);
        EXPECT_THROW(t.impl->CalculateDepth(raw, &depth, -4, -4), std::bad_array_new_length);
        ASSERT_TRUE(zebapi::detail::ParamMutex().try_lock());
        zebapi::detail::ParamMutex().unlock();
        for (int size : {0, 1}) {
            const auto empty = Calculate(*t.impl, raw, size, 0);
            EXPECT_NE(empty.get(), nullptr);
        }
        // A 1 x 1 single-frequency frame runs the post-filter too.
        const auto one = Calculate(*t.impl, raw, 1, 1);
        EXPECT_EQ(one[0], 0);
    }
}

// --- DoubleFreqDepth ----------------------------------------------------------------

TEST(DoubleFreqDepth, ReportsLastFrameSizeAndRunsSingleFrequency) {
    {
        zebapi::ReconstructionImpl fresh;
        unsigned short* depth = nullptr;
        int w = -1, h = -1;
        EXPECT_EQ(fresh.DoubleFreqDepth(nullptr, nullptr, &depth, w, h), 0);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_NE(depth, nullptr);
        delete[] depth;
    }
    const SimulatedFrame s = SingleFrequencyFrame();
    std::unique_ptr<zebapi::ReconstructionImpl> impl(new zebapi::ReconstructionImpl());
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_QVGA_SINGLE_FREQ);
    impl->Init(s.calib.binned, s.calib.full);
    impl->OpenFilter(false);
    const auto direct = Calculate(*impl, s.frame.data(), s.frame.width, s.frame.height);
    impl->m_binning = 1;
    unsigned short* depth = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(impl->DoubleFreqDepth(s.frame.data(), nullptr, &depth, w, h), 0);
    std::unique_ptr<unsigned short[]> owned(depth);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(impl->m_binning, 2);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(depth[i], direct[i]) << i;

    impl->m_width = 640;
    impl->m_height = 4;
    const std::vector<unsigned short> raw(4u * 640 * 4, 500);
    EXPECT_EQ(impl->DoubleFreqDepth(raw.data(), nullptr, &depth, w, h), 0);
    owned.reset(depth);
    EXPECT_EQ(impl->m_binning, 1);
    impl->Release();
}

}  // namespace

// The vectorised depth paths against the scalar per-pixel reference, pixel
// for pixel and bit for bit: simulated frames of every stream, flip mode and
// binning; random raw planes (10-bit with clipped samples, and full 16-bit);
// random tables; awkward sizes (odd widths, widths not a multiple of eight,
// frames larger and smaller than the tables). Each test runs once per path
// this CPU offers (its own test name per path), whatever ZEB_FORCE_BASELINE
// says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth/dual_freq.h"
#include "depth/edge_filter.h"
#include "frame/stream_geometry.h"
#include "raw_simulator.h"
#include "depth/single_freq.h"
#include "simd/dispatch.h"
#include "support/guarded_bytes.h"
#include "support/path_tests.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;
using zebapi::detail::KernelPath;

using zebtest::PathName;

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// A private instance with the built-in calibration of a stream.
std::unique_ptr<ReconstructionImpl> Calibrated(zebapi::StreamType stream,
                                               zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC) {
    std::unique_ptr<ReconstructionImpl> impl(new ReconstructionImpl());
    impl->SetType(device, stream);
    return impl;
}

// Random entries for each frequency's wiggling table, so that an entry read
// from the wrong index shows.
void RandomiseWiggling(ReconstructionImpl& impl, std::mt19937& rng) {
    std::uniform_real_distribution<float> wig(-25.0f, 25.0f);
    for (zebapi::FrequencyParam* f : {&impl.m_freq1, &impl.m_freq2})
        for (int k = 0; k < zebapi::kWigglingTableSize; ++k) f->wigglingTable[k] = wig(rng);
}

// Replaces the maps and wiggling tables by random values, so that every
// truncation and wrap of the corrections is exercised.
void RandomiseTables(ReconstructionImpl& impl, std::mt19937& rng) {
    const long long n = zebapi::detail::GeometryOf(impl.m_streamType).pixels();
    std::uniform_real_distribution<float> fppn(-60.0f, 60.0f), ray(0.4f, 1.05f);
    for (long long i = 0; i < n; ++i) {
        impl.m_fppnMap1[i] = fppn(rng);
        impl.m_fppnMap2[i] = fppn(rng);
        impl.m_rayCosMap[i] = ray(rng);
    }
    RandomiseWiggling(impl, rng);
}

// Raw samples: 10-bit values with about one in forty clipped at 1023, or any
// 16-bit value.
std::vector<unsigned short> RandomRaw(std::size_t samples, bool fullScale, std::mt19937& rng) {
    std::vector<unsigned short> raw(samples);
    std::uniform_int_distribution<int> ten(0, 1022), sixteen(0, 65535), clip(0, 39);
    for (auto& s : raw) {
        if (fullScale) s = static_cast<unsigned short>(sixteen(rng));
        else s = static_cast<unsigned short>(clip(rng) == 0 ? 1023 : ten(rng));
    }
    return raw;
}

// Runs the tag-mode frame on the path and compares with the reference: every
// pixel of rows 2 .. H - 1 and both last distances.
void ExpectTagPathMatches(KernelPath path, const ReconstructionImpl& impl, const unsigned short* raw, int w, int h,
                          int threshold, int binning, const std::string& what) {
    zebapi::detail::TagFrame frame;
    ASSERT_TRUE(zebapi::detail::PrepareTagFrame(impl, raw, w, h, threshold, binning, frame)) << what;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<unsigned short> want(pixels, 0xBEEF);
    zebapi::detail::LastDistances wantLast{-1.0f, -2.0f};
    zebapi::detail::TagFrameDepthReference(frame, raw, want.data(), wantLast);
    std::vector<unsigned short> got(pixels, 0xBEEF);
    zebapi::detail::LastDistances last{-1.0f, -2.0f};
    zebapi::detail::TagFrameDepth(frame, raw, got.data(), last, path);
    for (std::size_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(got[i], want[i]) << what << " pixel (" << i % w << ", " << i / w << ")";
    }
    EXPECT_EQ(Bits(last.d1), Bits(wantLast.d1)) << what;
    EXPECT_EQ(Bits(last.d2), Bits(wantLast.d2)) << what;
}

void ExpectSinglePathMatches(KernelPath path, const ReconstructionImpl& impl, const unsigned short* raw, int w,
                             int h, const std::string& what) {
    zebapi::detail::SingleFrame frame;
    ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(impl, raw, w, h, frame)) << what;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<unsigned short> want(pixels, 0xBEEF);
    zebapi::detail::SingleFrameDepthReference(frame, raw, want.data());
    std::vector<unsigned short> got(pixels, 0xBEEF);
    zebapi::detail::SingleFrameDepth(frame, raw, got.data(), path);
    for (std::size_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(got[i], want[i]) << what << " pixel (" << i % w << ", " << i / w << ")";
    }
}

// The depth kernels on each path this CPU offers.
class DepthPaths : public zebtest::PathTest {};

// --- simulated frames ------------------------------------------------------------

zebsim::Scene Scene(bool dual, float amplitude) {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(dual ? 5200.0 : 2650.0, amplitude));
    s.planes.push_back({1.0, 0.0, 0.35, dual ? 2600.0 : 900.0, amplitude * 0.8f});
    s.boxes.push_back({{-400.0, -300.0, 1200.0}, {300.0, 250.0, 1500.0}, amplitude});
    s.spheres.push_back({{500.0, 200.0, 1800.0}, 300.0, amplitude * 0.5f});
    s.boxes.push_back({{800.0, -700.0, 2000.0}, {1000.0, -500.0, 2100.0}, 1e6f});  // saturating
    return s;
}

struct SimCase {
    const char* name;
    zebapi::StreamType stream;
    bool binned;
    zebapi::FlipMode flip;
};

class SimulatedFrames : public ::testing::TestWithParam<std::tuple<SimCase, KernelPath>> {};

TEST_P(SimulatedFrames, EqualsTheReference) {
    const SimCase& c = std::get<0>(GetParam());
    const KernelPath path = std::get<1>(GetParam());
    auto impl = Calibrated(c.stream);
    impl->m_flipMode = c.flip;
    impl->m_amplitudeThreshold = 40;
    zebsim::SensorSetup setup;
    setup.stream = c.stream;
    setup.calib = impl->m_calibFull;
    setup.binned = c.binned;
    setup.flip = c.flip;
    setup.temperatureC = 41.0f;
    const zebsim::CameraModel camera(setup);
    const zebsim::RawFrame frame = zebsim::Synthesize(
        camera, zebsim::Render(Scene(camera.dualFrequency(), 900.0f), camera), zebsim::Noise{6.0, 7});
    if (camera.dualFrequency()) {
        const int b = frame.width == 320 ? 2 : 1;
        ExpectTagPathMatches(path, *impl, frame.data(), frame.width, frame.height, 40 / b, b, c.name);
    } else {
        ExpectSinglePathMatches(path, *impl, frame.data(), frame.width, frame.height, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SimulatedFrames,
    ::testing::Combine(::testing::Values(SimCase{"Vga", zebapi::STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_NONE},
                      SimCase{"VgaVertical", zebapi::STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_VERTICAL},
                      SimCase{"VgaHorizontal", zebapi::STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_HORIZONTAL},
                      SimCase{"VgaBoth", zebapi::STREAM_VGA_DUAL_FREQ, false, zebapi::FLIP_BOTH},
                      SimCase{"Binned", zebapi::STREAM_VGA_DUAL_FREQ, true, zebapi::FLIP_NONE},
                      SimCase{"BinnedVertical", zebapi::STREAM_VGA_DUAL_FREQ, true, zebapi::FLIP_VERTICAL},
                      SimCase{"BinnedHorizontal", zebapi::STREAM_VGA_DUAL_FREQ, true, zebapi::FLIP_HORIZONTAL},
                      SimCase{"BinnedBoth", zebapi::STREAM_VGA_DUAL_FREQ, true, zebapi::FLIP_BOTH},
                      SimCase{"SingleFreq", zebapi::STREAM_QVGA_SINGLE_FREQ, false, zebapi::FLIP_NONE}),
                       ::testing::ValuesIn(zebtest::AvailablePaths())),
    [](const ::testing::TestParamInfo<std::tuple<SimCase, KernelPath>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + PathName(std::get<1>(info.param));
    });

// --- random planes and awkward sizes -------------------------------------------------

struct RandomCase {
    int width, height;
    int binning;
    bool fullScale;
};

// Sizes around the vector width, odd widths, the stream sizes, and frames
// larger than the 640 x 480 tables (rows and columns past them read as 0).
std::vector<RandomCase> TagCases() {
    std::vector<RandomCase> cases;
    for (int w : {1, 7, 8, 9, 15, 17, 33, 101}) cases.push_back({w, 5, 1, false});
    cases.push_back({640, 480, 1, false});
    cases.push_back({640, 480, 1, true});
    cases.push_back({320, 240, 2, false});
    cases.push_back({320, 240, 2, true});
    cases.push_back({321, 241, 2, false});   // binned, running past the tables
    cases.push_back({700, 500, 1, false});   // wider and taller than the tables
    cases.push_back({643, 13, 1, false});
    cases.push_back({96, 3, 1, false});
    cases.push_back({24, 2, 1, false});      // only the rows that are never computed
    return cases;
}

TEST_P(DepthPaths, TagModeRandomPlanesEveryFlipAndSize) {
    std::mt19937 rng(2024);
    auto impl = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ);
    RandomiseTables(*impl, rng);
    for (const RandomCase& c : TagCases()) {
        const auto raw = RandomRaw(16u * c.width * c.height, c.fullScale, rng);
        for (int flip = 0; flip <= 4; ++flip) {  // 4: undefined, every role reads s00
            impl->m_flipMode = static_cast<zebapi::FlipMode>(flip);
            const int threshold = static_cast<int>(rng() % 300);
            ExpectTagPathMatches(Path(), *impl, raw.data(), c.width, c.height, threshold, c.binning,
                                std::to_string(c.width) + "x" + std::to_string(c.height) + " b" +
                                    std::to_string(c.binning) + " flip " + std::to_string(flip) +
                                    (c.fullScale ? " 16-bit" : " 10-bit"));
        }
    }
}

// Tables and offsets no calibration should hold: offsets far outside the
// range (distances that one wrap does not bring back, wrap counts in the
// tens of thousands), NaN and infinite map and wiggling entries. The fast
// paths still follow the reference bit for bit.
TEST_P(DepthPaths, TagModeFarOffsetsAndNonFiniteTables) {
    std::mt19937 rng(77);
    auto impl = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ);
    RandomiseTables(*impl, rng);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 640 * 480; i += 97) impl->m_fppnMap1[i] = nan;
    for (int i = 5; i < 640 * 480; i += 89) impl->m_fppnMap2[i] = i % 2 ? inf : -inf;
    for (int i = 11; i < 640 * 480; i += 101) impl->m_rayCosMap[i] = nan;
    impl->m_freq1.wigglingTable[3] = nan;
    impl->m_freq2.wigglingTable[200] = inf;
    const auto raw = RandomRaw(16u * 96 * 40, false, rng);
    for (float offset : {0.0f, 4.0e7f, -3.0e9f}) {
        impl->m_freq1.offsetMm = offset;
        impl->m_freq2.offsetMm = -offset / 3;
        ExpectTagPathMatches(Path(), *impl, raw.data(), 96, 40, 10, 1, "offset " + std::to_string(offset));
    }
    // Frequency 2 some 50 km out and tiny ray factors: the two distances
    // still agree on many pixels, with wrap counts above 10^5, and the depth
    // stays within the common range.
    for (int i = 0; i < 640 * 480; ++i) impl->m_rayCosMap[i] = 1e-6f * (1.0f + static_cast<float>(i % 7));
    impl->m_freq1.offsetMm = 0.0f;
    impl->m_freq2.offsetMm = 5.0e7f;
    zebapi::detail::TagFrame frame;
    ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*impl, raw.data(), 96, 40, 10, 1, frame));
    std::vector<unsigned short> depth(96 * 40, 0);
    zebapi::detail::LastDistances last;
    zebapi::detail::TagFrameDepthReference(frame, raw.data(), depth.data(), last);
    EXPECT_GT(std::count_if(depth.begin(), depth.end(), [](unsigned short v) { return v > 1; }), 100);
    ExpectTagPathMatches(Path(), *impl, raw.data(), 96, 40, 10, 1, "large wrap counts");
}

// The host may rewrite the wiggling tables between frames (they are public
// members): each frame's vector rows use the tables as they are for that
// frame, the last entry (where the upper neighbour is the entry itself)
// included.
TEST_P(DepthPaths, TagModeWigglingTablesRewrittenBetweenFrames) {
    std::mt19937 rng(79);
    auto impl = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ);
    RandomiseTables(*impl, rng);
    // A scale that reaches the whole table: distances up to the ranges map
    // onto indices up to 255 and beyond (clamped).
    impl->m_freq2.wigglingScale = 0.2f;
    const auto raw = RandomRaw(16u * 96 * 40, false, rng);
    ExpectTagPathMatches(Path(), *impl, raw.data(), 96, 40, 10, 1, "first tables");
    RandomiseWiggling(*impl, rng);
    ExpectTagPathMatches(Path(), *impl, raw.data(), 96, 40, 10, 1, "rewritten tables");
}

// A simulated frame of walls slanted steeply enough that their wrapped
// distances sweep each frequency's whole range many times over, with a box
// before them.
zebsim::RawFrame SweepFrame(const ReconstructionImpl& impl, zebapi::StreamType stream, bool binned) {
    zebsim::SensorSetup setup;
    setup.stream = stream;
    setup.calib = impl.m_calibFull;
    setup.binned = binned;
    setup.temperatureC = 41.0f;
    const zebsim::CameraModel camera(setup);
    zebsim::Scene scene;
    scene.planes.push_back({1.0, 0.0, 0.12, 700.0, 900.0f});
    scene.planes.push_back({-1.0, 0.3, 0.2, 900.0, 700.0f});
    scene.boxes.push_back({{-300.0, -200.0, 900.0}, {200.0, 150.0, 1100.0}, 900.0f});
    return zebsim::Synthesize(camera, zebsim::Render(scene, camera), zebsim::Noise{3.0, 11});
}

// Neighbouring pixels' wiggling indices lie close together, and the vector
// rows read their entries through a window of a few entries where a step's
// indices fit one (and the lookups of every index elsewhere). Distances
// that sweep the whole range, on a scale that spreads them over the whole
// table and past its end (clamped to the last entry): windows at both ends
// of the table, steps across a wrap or a depth edge, and the rest between.
TEST_P(DepthPaths, TagModeWigglingAcrossTheWholeTable) {
    std::mt19937 rng(83);
    for (const bool binned : {false, true}) {
        auto impl = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ);
        const zebsim::RawFrame frame = SweepFrame(*impl, zebapi::STREAM_VGA_DUAL_FREQ, binned);
        RandomiseWiggling(*impl, rng);
        for (const float scale : {0.02f, 0.2f}) {
            impl->m_freq2.wigglingScale = scale;
            const int b = binned ? 2 : 1;
            ExpectTagPathMatches(Path(), *impl, frame.data(), frame.width, frame.height, 20 / b, b,
                                 std::string(binned ? "binned" : "full") + " scale " + std::to_string(scale));
        }
    }
}

// The windows of those lookups start inside the table and end inside it:
// tables placed right after and right before an inaccessible page.
TEST_P(DepthPaths, TagModeWigglingReadsNothingOutsideTheTables) {
    std::mt19937 rng(85);
    auto impl = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ);
    const zebsim::RawFrame raw = SweepFrame(*impl, zebapi::STREAM_VGA_DUAL_FREQ, false);
    RandomiseWiggling(*impl, rng);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t kTableBytes = sizeof(float) * zebapi::kWigglingTableSize;
    ASSERT_GE(page, kTableBytes);
    // Whole pages: both ends of each guarded.
    zebtest::GuardedBytes page1(page), page2(page);
    for (const std::size_t at : {std::size_t{0}, page - kTableBytes}) {
        for (const float scale : {0.02f, 0.2f}) {
            impl->m_freq2.wigglingScale = scale;
            float* t1 = reinterpret_cast<float*>(page1.data() + at);
            float* t2 = reinterpret_cast<float*>(page2.data() + at);
            std::memcpy(t1, impl->m_freq1.wigglingTable, kTableBytes);
            std::memcpy(t2, impl->m_freq2.wigglingTable, kTableBytes);
            zebapi::detail::TagFrame frame;
            ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*impl, raw.data(), raw.width, raw.height, 20, 1, frame));
            frame.fr1.wigTable = t1;
            frame.fr2.wigTable = t2;
            std::vector<unsigned short> want(static_cast<std::size_t>(raw.width) * raw.height), got(want.size());
            zebapi::detail::LastDistances last, wantLast;
            zebapi::detail::TagFrameDepthReference(frame, raw.data(), want.data(), wantLast);
            zebapi::detail::TagFrameDepth(frame, raw.data(), got.data(), last, Path());
            EXPECT_TRUE(want == got) << "tables at byte " << at << ", scale " << scale;
        }
    }
}

// The same for the single-frequency rows' compact tables: with 63 entries
// on the fine scale the folded indices reach the compact table's last entry;
// on a scale of 0.03347 entries per mm the indices reach 125, the largest a
// compact frame can have (the AVX2 rows read that table by the index
// itself), where entry 64 equals entry 2 so that the frame stays compact.
TEST_P(DepthPaths, SingleFreqCompactWigglingAcrossTheWholeTable) {
    std::mt19937 rng(84);
    auto impl = Calibrated(zebapi::STREAM_QVGA_SINGLE_FREQ);
    const zebsim::RawFrame frame = SweepFrame(*impl, zebapi::STREAM_QVGA_SINGLE_FREQ, false);
    RandomiseWiggling(*impl, rng);
    const struct {
        float scale;
        int count;
    } cases[] = {{0.02f, 39}, {0.02f, 63}, {0.03347f, 63}};
    for (const auto& c : cases) {
        impl->m_freq1.wigglingScale = c.scale;
        impl->m_freq1.wigglingCount = c.count;
        if (c.scale > 0.03f) impl->m_freq1.wigglingTable[64] = impl->m_freq1.wigglingTable[2];
        const std::string what = "scale " + std::to_string(c.scale) + ", count " + std::to_string(c.count);
        zebapi::detail::SingleFrame prepared;
        ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(*impl, frame.data(), frame.width, frame.height, prepared));
        EXPECT_TRUE(prepared.hasCompact) << what;
        ExpectSinglePathMatches(Path(), *impl, frame.data(), frame.width, frame.height, what);
    }
}

TEST_P(DepthPaths, SingleFreqFarOffsetsAndNonFiniteTables) {
    std::mt19937 rng(78);
    auto impl = Calibrated(zebapi::STREAM_QVGA_SINGLE_FREQ);
    RandomiseTables(*impl, rng);
    for (int i = 0; i < 320 * 240; i += 97) impl->m_fppnMap1[i] = std::numeric_limits<float>::quiet_NaN();
    for (int i = 3; i < 320 * 240; i += 89) impl->m_rayCosMap[i] = std::numeric_limits<float>::infinity();
    impl->m_freq1.wigglingTable[7] = std::numeric_limits<float>::quiet_NaN();
    const auto raw = RandomRaw(4u * 96 * 40, false, rng);
    for (float offset : {0.0f, 4.0e7f, -3.0e9f}) {
        impl->m_freq1.offsetMm = offset;
        ExpectSinglePathMatches(Path(), *impl, raw.data(), 96, 40, "offset " + std::to_string(offset));
    }
}

// The per-frame choice of the vector rows' plain wiggling truncations
// (WigglingInRange): the bound max(|lo|, |hi|) + |R| times |S| must stay
// below 2^28 and the table entries finite and within +-2^28. Each case sits
// on one side of one of those edges.
TEST(WigglingRange, ChoiceAtItsEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float twoTo28 = 268435456.0f;
    // 2000 * s just below and at 2^28 (the bound is 1000 + 1000).
    float below = twoTo28 / 2000.0f;
    while (!(2000.0f * below < twoTo28)) below = std::nextafter(below, 0.0f);
    const float at = std::nextafter(below, inf);
    struct Case {
        const char* what;
        float lo, hi, range, scale, entry;
        bool inRange;
    };
    const Case cases[] = {
        {"a calibration's values", -1917.0f, 470.0f, 1875.0f, 0.02f, 25.0f, true},
        {"bound just below 2^28", -1000.0f, 1000.0f, 1000.0f, below, 0.0f, true},
        {"bound at 2^28", -1000.0f, 1000.0f, 1000.0f, at, 0.0f, false},
        {"negative scale, bound just below", -1000.0f, 1000.0f, 1000.0f, -below, 0.0f, true},
        {"negative scale, bound at 2^28", -1000.0f, 1000.0f, 1000.0f, -at, 0.0f, false},
        {"negative range counts by magnitude", -1000.0f, 1000.0f, -1000.0f, at, 0.0f, false},
        {"entry 2^28", 0.0f, 1875.0f, 1875.0f, 0.02f, twoTo28, true},
        {"entry -2^28", 0.0f, 1875.0f, 1875.0f, 0.02f, -twoTo28, true},
        {"entry above 2^28", 0.0f, 1875.0f, 1875.0f, 0.02f, std::nextafter(twoTo28, inf), false},
        {"entry NaN", 0.0f, 1875.0f, 1875.0f, 0.02f, nan, false},
        {"entry -inf", 0.0f, 1875.0f, 1875.0f, 0.02f, -inf, false},
        {"low bound NaN", nan, 1875.0f, 1875.0f, 0.02f, 0.0f, false},
        {"high bound inf", 0.0f, inf, 1875.0f, 0.02f, 0.0f, false},
        {"scale NaN", 0.0f, 1875.0f, 1875.0f, nan, 0.0f, false},
        {"infinite bound, zero scale", -inf, 0.0f, 1875.0f, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        for (int slot : {0, 200, zebapi::kWigglingTableSize - 1}) {
            std::vector<float> table(zebapi::kWigglingTableSize, 1.0f);
            table[slot] = c.entry;
            EXPECT_EQ(zebapi::detail::WigglingInRange(c.lo, c.hi, c.range, c.scale, table.data()), c.inRange)
                << c.what << ", entry at " << slot;
        }
    }
}

// Frames on both sides of that choice give the reference's output: wiggling
// scales that put u = d * S just inside the bound (indices far past the
// table, truncated by the plain conversion), just outside it and far outside
// (where the 2^30 pins decide), tables with entries at +-2^28, just beyond
// and far beyond. Each frame
// is checked to take the intended side.
TEST_P(DepthPaths, WigglingRangeChoiceKeepsTheReference) {
    std::mt19937 rng(404);
    const float twoTo28 = 268435456.0f;
    auto tag = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ);
    auto single = Calibrated(zebapi::STREAM_QVGA_SINGLE_FREQ);
    RandomiseTables(*tag, rng);
    RandomiseTables(*single, rng);
    const auto tagRaw = RandomRaw(16u * 96 * 24, false, rng);
    const auto singleRaw = RandomRaw(4u * 96 * 24, false, rng);
    // The largest scale whose bound stays below 2^28 for a frame, from the
    // frame's own bound at scale 1.
    auto edgeScale = [twoTo28](float boundAtOne) {
        float s = twoTo28 / boundAtOne;
        while (!(boundAtOne * s < twoTo28)) s = std::nextafter(s, 0.0f);
        return s;
    };
    auto tagBound = [](const zebapi::detail::TagFreq& fr) {
        const float reach = zebapi::detail::kPhaseBound * std::fabs(fr.phaseToMm);
        return std::fmax(std::fabs(-reach + fr.offset), std::fabs(reach + fr.offset)) + std::fabs(fr.rangeF);
    };
    zebapi::detail::TagFrame frame;
    ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*tag, tagRaw.data(), 96, 24, 10, 1, frame));
    EXPECT_TRUE(frame.wigglingInRange) << "random tables of +-25 mm";
    ExpectTagPathMatches(Path(), *tag, tagRaw.data(), 96, 24, 10, 1, "random tables");
    const float bound = std::fmax(tagBound(frame.fr1), tagBound(frame.fr2));
    const float inside = edgeScale(bound);
    for (const float scale : {inside, std::nextafter(inside, 1e30f), 64.0f * inside, -inside}) {
        tag->m_freq2.wigglingScale = scale;
        ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*tag, tagRaw.data(), 96, 24, 10, 1, frame));
        EXPECT_EQ(frame.wigglingInRange, scale == inside || scale == -inside) << "scale " << scale;
        ExpectTagPathMatches(Path(), *tag, tagRaw.data(), 96, 24, 10, 1, "scale " + std::to_string(scale));
    }
    tag->m_freq2.wigglingScale = 0.02f;
    for (const float entry : {twoTo28, -twoTo28, std::nextafter(twoTo28, 1e30f), 3.0e9f}) {
        for (int k = 0; k < zebapi::kWigglingTableSize; k += 3) tag->m_freq1.wigglingTable[k] = k % 2 ? entry : -entry;
        ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*tag, tagRaw.data(), 96, 24, 10, 1, frame));
        EXPECT_EQ(frame.wigglingInRange, entry <= twoTo28) << "entries " << entry;
        ExpectTagPathMatches(Path(), *tag, tagRaw.data(), 96, 24, 10, 1, "entries " + std::to_string(entry));
    }

    zebapi::detail::SingleFrame sframe;
    ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(*single, singleRaw.data(), 96, 24, sframe));
    EXPECT_TRUE(sframe.fr.wigglingInRange) << "single frequency, random tables";
    const zebapi::detail::SingleFreqConstants& fr = sframe.fr;
    const float reach = zebapi::detail::kPhaseBound * std::fabs(fr.phaseToMm);
    auto before = [&fr](float scaled) {
        return static_cast<float>(static_cast<double>(scaled + fr.offset) + fr.base);
    };
    const float singleInside =
        edgeScale(std::fmax(std::fabs(before(-reach)), std::fabs(before(reach))) + std::fabs(fr.rangeF));
    for (const float scale : {singleInside, std::nextafter(singleInside, 1e30f), 64.0f * singleInside}) {
        single->m_freq1.wigglingScale = scale;
        ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(*single, singleRaw.data(), 96, 24, sframe));
        EXPECT_EQ(sframe.fr.wigglingInRange, scale == singleInside) << "single, scale " << scale;
        ExpectSinglePathMatches(Path(), *single, singleRaw.data(), 96, 24, "single, scale " + std::to_string(scale));
    }
}

// The compact table read by i0 itself, as the AVX2 rows read it.
struct ByIndexOps : zebapi::detail::ScalarDepthOps {
    static constexpr bool kCompactByIndex = true;
    static void LookupPair(PairTable table, I i0, float& v0, float& v1) {
        v0 = table->byIndex0[i0];
        v1 = table->byIndex1[i0];
    }
};

// The compact wiggling table of single-frequency frames
// (SingleFreqCompactWiggling): frame constants of a 40 MHz calibration with a
// table of distinct entries, so that two indices that share a compact slot
// but read different entries are found. For each, whether the frame takes
// the compact form, and where it does, the truncated interpolation at
// distances over 0 .. R (every index at a whole number, just above it, at
// its middle and just below the next) equals the reference's, in both of
// the compact table's forms.
TEST(CompactWiggling, ChoiceAndEveryIndexAgainstTheReference) {
    std::mt19937 rng(6);
    std::vector<float> table(zebapi::kWigglingTableSize);
    std::uniform_real_distribution<float> wig(-25.0f, 25.0f);
    for (float& v : table) v = wig(rng);
    std::vector<float> zeros(zebapi::kWigglingTableSize, 0.0f);
    struct Case {
        const char* what;
        float scale;
        int count;
        float offset;
        bool zeroTable;
        bool compact;
    };
    // R * S = 75 at 0.02 entries per mm (indices 0 .. 75), 37.5 at 0.01.
    const Case cases[] = {
        {"39 entries, folded indices 2 .. 37", 0.02f, 39, -1500.0f, false, true},
        {"38 entries: i0 38 and 75 share slot 38, next entries 2 and 39", 0.02f, 38, -1500.0f, false, false},
        {"38 entries of one value", 0.02f, 38, -1500.0f, true, true},
        {"no folding, indices to 75", 0.02f, -1, -1500.0f, false, false},
        {"200 entries, indices to 75", 0.02f, 200, -1500.0f, false, false},
        {"0 entries: i0 above 0 rises by 1, to 76", 0.02f, 0, -1500.0f, false, false},
        {"20 entries at 0.01, folded 2 .. 18", 0.01f, 20, -1500.0f, false, true},
        {"no folding at 0.01, indices to 37", 0.01f, -1, 0.0f, false, true},
        {"offset beyond one wrap", 0.02f, 39, 4.0e4f, false, false},
        {"offset below one wrap", 0.02f, 39, -9.0e3f, false, false},
        // The largest i0 a compact frame can have: 125, folded to 63.
        {"63 entries of one value, indices to 125", 0.03347f, 63, -1500.0f, true, true},
        {"63 entries of one value, indices to 126", 0.03374f, 63, -1500.0f, true, false},
    };
    for (const Case& c : cases) {
        zebapi::detail::SingleFreqConstants fr{};
        fr.rangeF = 3750.0f;
        fr.base = 1875.0 - (-12.625);
        fr.offset = c.offset;
        fr.phaseToMm = 596.831f;
        fr.wigScale = c.scale;
        fr.wigCount = c.count;
        fr.wigTable = c.zeroTable ? zeros.data() : table.data();
        fr.wigglingInRange = zebapi::detail::SingleFreqWigglingInRange(fr);
        ASSERT_TRUE(fr.wigglingInRange) << c.what;
        zebapi::detail::CompactWiggling compact;
        ASSERT_EQ(zebapi::detail::SingleFreqCompactWiggling(fr, compact), c.compact) << c.what;
        if (!c.compact) continue;
        using Ops = zebapi::detail::ScalarDepthOps;
        auto check = [&](float d) {
            const float want = zebapi::detail::WigglingError(fr.wigTable, d, fr.wigScale, fr.wigCount);
            const float got = zebapi::detail::CompactWigglingError<Ops>(&compact, d, fr.wigScale, compact.foldAbove,
                                                                        compact.foldDrop);
            const float byIndex = zebapi::detail::CompactWigglingError<ByIndexOps>(
                &compact, d, fr.wigScale, compact.foldAbove, compact.foldDrop);
            ASSERT_EQ(Ops::TruncToInt(got), Ops::TruncToInt(want)) << c.what << ", d " << d;
            ASSERT_EQ(Ops::TruncToInt(byIndex), Ops::TruncToInt(want)) << c.what << ", by index, d " << d;
        };
        const int imax = static_cast<int>(fr.rangeF * fr.wigScale);
        for (int i = 0; i <= imax; ++i) {
            for (const float at : {0.0f, 1e-4f, 0.5f, 0.9999f}) {
                const float d = (static_cast<float>(i) + at) / fr.wigScale;
                for (const float e : {std::nextafter(d, 0.0f), d, std::nextafter(d, 1e9f)}) {
                    if (e >= 0.0f && e <= fr.rangeF) check(e);
                }
            }
        }
        check(0.0f);
        check(fr.rangeF);
        std::uniform_real_distribution<float> any(0.0f, fr.rangeF);
        for (int k = 0; k < 20000; ++k) check(any(rng));
    }
}

// Frames on both sides of the compact choice give the reference's output:
// the calibration's 39 entries, counts whose indices do not fit or disagree,
// and offsets on either side of the edge past which one wrap no longer
// brings every distance into 0 .. R (found by bisection on the frame's own
// choice). Without temperature compensation: random raw samples make a
// temperature code far outside any sensor's, and a drift to match.
TEST_P(DepthPaths, SingleFreqCompactWigglingKeepsTheReference) {
    std::mt19937 rng(405);
    auto impl = Calibrated(zebapi::STREAM_QVGA_SINGLE_FREQ, zebapi::DEVICE_MODEL_4);
    RandomiseTables(*impl, rng);
    const auto raw = RandomRaw(4u * 96 * 24, false, rng);
    const auto rawFull = RandomRaw(4u * 96 * 24, true, rng);
    zebapi::detail::SingleFrame frame;
    auto compactAt = [&](float offset) {
        impl->m_freq1.offsetMm = offset;
        EXPECT_TRUE(zebapi::detail::PrepareSingleFrame(*impl, raw.data(), 96, 24, frame));
        return frame.hasCompact;
    };
    impl->m_amplitudeThreshold = 5;
    for (const int count : {39, 38, -1, 0, 200}) {
        impl->m_freq1.wigglingCount = count;
        EXPECT_EQ(compactAt(0.0f), count == 39) << "count " << count;
        ExpectSinglePathMatches(Path(), *impl, raw.data(), 96, 24, "count " + std::to_string(count));
        ExpectSinglePathMatches(Path(), *impl, rawFull.data(), 96, 24, "16-bit, count " + std::to_string(count));
    }
    impl->m_freq1.wigglingCount = 39;
    for (const float far : {1.0e5f, -1.0e5f}) {
        ASSERT_TRUE(compactAt(0.0f));
        ASSERT_FALSE(compactAt(far));
        float in = 0.0f, out = far;
        for (int k = 0; k < 200 && std::nextafter(in, out) != out; ++k) {
            const float mid = in + (out - in) / 2;
            (compactAt(mid) ? in : out) = (mid == in || mid == out) ? std::nextafter(in, out) : mid;
        }
        for (const float offset : {in, out}) {
            EXPECT_EQ(compactAt(offset), offset == in) << "offset " << offset;
            ExpectSinglePathMatches(Path(), *impl, raw.data(), 96, 24, "offset " + std::to_string(offset));
        }
    }
}

// Without temperature compensation and with threshold 0, blocks of equal
// samples (I = Q = 0) pass and take their depth from the offsets alone.
TEST_P(DepthPaths, TagModeFlatBlocksAndZeroThreshold) {
    std::mt19937 rng(5);
    auto impl = Calibrated(zebapi::STREAM_VGA_DUAL_FREQ, zebapi::DEVICE_MODEL_4);
    std::vector<unsigned short> raw(16u * 64 * 8, 512);
    for (std::size_t i = 0; i < raw.size(); i += 3) raw[i] = static_cast<unsigned short>(rng() % 1024);
    ExpectTagPathMatches(Path(), *impl, raw.data(), 64, 8, 0, 1, "flat");
}

TEST_P(DepthPaths, SingleFreqRandomPlanesAndSizes) {
    std::mt19937 rng(99);
    auto impl = Calibrated(zebapi::STREAM_QVGA_SINGLE_FREQ);
    RandomiseTables(*impl, rng);
    struct Case {
        int width, height;
        bool fullScale;
        int threshold, wigCount;
    };
    const Case cases[] = {
        {320, 240, false, 30, 200}, {320, 240, true, 0, 200}, {1, 3, false, 0, 200},
        {7, 9, false, 10, 200},     {9, 4, false, 10, -1},    {17, 5, true, 50, 0},
        {333, 250, false, 20, 100},  // past the 320 x 240 tables
        {640, 100, false, 20, 255},  // two table rows per frame row
        {96, 2, false, 5, 200},
    };
    for (const Case& c : cases) {
        impl->m_amplitudeThreshold = c.threshold;
        impl->m_freq1.wigglingCount = c.wigCount;
        const auto raw = RandomRaw(4u * c.width * c.height, c.fullScale, rng);
        ExpectSinglePathMatches(Path(), *impl, raw.data(), c.width, c.height,
                               std::to_string(c.width) + "x" + std::to_string(c.height) + " N" +
                                   std::to_string(c.wigCount) + (c.fullScale ? " 16-bit" : " 10-bit"));
    }
}

// The public entry points dispatch to the same kernels: CalculateDepth on
// the default path gives what the reference gives.
TEST(DepthEntryPoints, CalculateDepthEqualsTheReference) {
    std::mt19937 rng(17);
    for (zebapi::StreamType stream : {zebapi::STREAM_VGA_DUAL_FREQ, zebapi::STREAM_QVGA_SINGLE_FREQ}) {
        auto impl = Calibrated(stream);
        impl->OpenFilter(false);
        const zebapi::detail::StreamGeometry g = zebapi::detail::GeometryOf(stream);
        const bool dual = !zebapi::detail::IsSingleFreq(stream);
        const auto raw = RandomRaw(4u * g.pixels() * (dual ? 4 : 1), false, rng);
        unsigned short* depth = nullptr;
        impl->CalculateDepth(raw.data(), &depth, g.width, g.height);
        std::unique_ptr<unsigned short[]> owned(depth);
        std::vector<unsigned short> want(static_cast<std::size_t>(g.pixels()), 0);
        if (dual) {
            zebapi::detail::TagFrame frame;
            ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*impl, raw.data(), g.width, g.height,
                                                        impl->m_amplitudeThreshold, 1, frame));
            zebapi::detail::LastDistances last;
            zebapi::detail::TagFrameDepthReference(frame, raw.data(), want.data(), last);
            EXPECT_EQ(Bits(impl->m_lastDistance1), Bits(last.d1));
            EXPECT_EQ(Bits(impl->m_lastDistance2), Bits(last.d2));
        } else {
            zebapi::detail::SingleFrame frame;
            ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(*impl, raw.data(), g.width, g.height, frame));
            zebapi::detail::SingleFrameDepthReference(frame, raw.data(), want.data());
        }
        for (int i = 0; i < g.pixels(); ++i) ASSERT_EQ(owned[i], want[i]) << "pixel " << i;
    }
}

// --- post-filter ---------------------------------------------------------------------

// Depth-like images: flat patches (kept), steps and noise (dropped), zeros,
// values in every distance band; or any 16-bit values.
std::vector<unsigned short> RandomDepth(int w, int h, bool fullScale, std::mt19937& rng) {
    std::vector<unsigned short> img(static_cast<std::size_t>(w) * h);
    std::uniform_int_distribution<int> level(0, 7000), jitter(-45, 45), any(0, 65535), kind(0, 9);
    int base = level(rng);
    for (std::size_t i = 0; i < img.size(); ++i) {
        if (fullScale) {
            img[i] = static_cast<unsigned short>(any(rng));
            continue;
        }
        const int k = kind(rng);
        if (k == 0) base = level(rng);  // a step
        const int v = k == 1 ? 0 : base + (k < 5 ? jitter(rng) : jitter(rng) / 8);
        img[i] = static_cast<unsigned short>(std::max(0, v));
    }
    return img;
}

TEST_P(DepthPaths, EdgeFilterEqualsThePerPixelReference) {
    std::mt19937 rng(31);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 3}, {2, 3}, {7, 5}, {8, 3}, {9, 4}, {16, 2}, {17, 9}, {333, 21}, {640, 480}};
    for (const Size s : sizes) {
        for (bool fullScale : {false, true}) {
            const auto img = RandomDepth(s.w, s.h, fullScale, rng);
            auto want = img;
            zebapi::detail::EdgeFilterReference(want.data(), s.w, s.h);
            auto got = img;
            zebapi::detail::EdgeFilter(got.data(), s.w, s.h, Path());
            for (std::size_t i = 0; i < img.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << s.w << "x" << s.h << (fullScale ? " 16-bit" : "") << " pixel " << i;
        }
    }
}

// Every band edge and every spread around its threshold: blocks m + a, m - a,
// m + a, m - a plus one unit on c, whose spread straddles each threshold.
TEST_P(DepthPaths, EdgeFilterBandEdgesAndThresholds) {
    const int w = 8 * 64;
    std::vector<unsigned short> img, top, bottom;
    for (int m : {0, 40, 999, 1000, 1001, 2000, 2001, 3000, 3001, 4000, 4001, 5000, 5001, 40000, 65400}) {
        for (int a = 0; a <= 45; ++a) {
            for (int extra : {0, 1}) {
                top.push_back(static_cast<unsigned short>(std::min(65535, m + a + extra)));
                top.push_back(static_cast<unsigned short>(std::max(0, m - a)));
                bottom.push_back(static_cast<unsigned short>(std::max(0, m - a)));
                bottom.push_back(static_cast<unsigned short>(std::min(65535, m + a)));
            }
        }
    }
    top.resize((top.size() + w - 1) / w * w, 500);
    bottom.resize(top.size(), 500);
    const int rows = static_cast<int>(top.size()) / w;
    for (int r = 0; r < rows; ++r) {
        img.insert(img.end(), top.begin() + r * w, top.begin() + (r + 1) * w);
        img.insert(img.end(), bottom.begin() + r * w, bottom.begin() + (r + 1) * w);
    }
    img.insert(img.end(), 2 * w, 0);
    for (int shift : {0, 1, 3}) {  // every alignment against the vector width
        const std::vector<unsigned short> input(img.begin() + shift, img.end());
        const int hh = static_cast<int>(input.size()) / w;
        auto want = input;
        zebapi::detail::EdgeFilterReference(want.data(), w, hh);
        auto got = input;
        zebapi::detail::EdgeFilter(got.data(), w, hh, Path());
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * hh; ++i)
            ASSERT_EQ(got[i], want[i]) << "shift " << shift << " pixel " << i;
    }
}

// Four deviations from a block's floor mean, c, r, b, d in that order.
using Deviations = std::array<int, 4>;

// For each sum of squares up to `most`, deviations of at most 81 that sum to
// k (0 .. 3, so that the floor mean of the block is its base) and whose
// squares sum to it, where there are any.
std::vector<std::pair<bool, Deviations>> DeviationsBySquares(int k, int most) {
    std::vector<std::pair<bool, Deviations>> found(most + 1);
    for (int a = -81; a <= 81; ++a)
        for (int b = -81; b <= 81; ++b)
            for (int c = -81; c <= 81 && a * a + b * b <= most; ++c) {
                const int d = k - a - b - c, squares = a * a + b * b + c * c + d * d;
                if (d >= -81 && d <= 81 && squares <= most && !found[squares].first) found[squares] = {true, {a, b, c, d}};
            }
    return found;
}

// For each remainder k, deviation sets at the limit (t + 1)^2 of every
// band: one whose squares sum to the largest value below the limit that four
// deviations summing to k reach, one to the smallest at or above it (within
// 4 of the limit; sums have the parity of k). Keyed by the limit; the flag
// says whether the first set is kept.
std::map<int, std::vector<std::pair<Deviations, bool>>> DeviationsAtEveryLimit() {
    std::map<int, std::vector<std::pair<Deviations, bool>>> atLimit;
    for (int k = 0; k < 4; ++k) {
        const auto bySquares = DeviationsBySquares(k, 81 * 81 + 8);
        for (int t : {30, 40, 50, 60, 80}) {
            const int limit = (t + 1) * (t + 1);
            int below = limit - 1, above = limit;
            while (!bySquares[below].first) --below;
            while (!bySquares[above].first) ++above;
            EXPECT_GE(below, limit - 4);
            EXPECT_LE(above, limit + 4);
            atLimit[limit].push_back({bySquares[below].second, true});
            atLimit[limit].push_back({bySquares[above].second, false});
        }
    }
    return atLimit;
}

int EdgeLimitOf(int mean) {
    const int t = mean <= 1000 ? 30 : mean <= 2000 ? 40 : mean <= 3000 ? 30 : mean <= 4000 ? 50 : mean <= 5000 ? 60 : 80;
    return (t + 1) * (t + 1);
}

// A 2 x 2 block of values c, r, b, d with its floor mean and whether the
// filter keeps c.
struct EdgeBlock {
    int mean;
    int v[4];
    bool kept;
};

// Appends the block of mean m with the given deviations (in the order c, r,
// b, d) unless a value falls outside 0 .. 65535.
void AddEdgeBlock(std::vector<EdgeBlock>& blocks, int m, const Deviations& dev, bool kept) {
    EdgeBlock block{m, {}, kept};
    for (int i = 0; i < 4; ++i) {
        block.v[i] = m + dev[i];
        if (block.v[i] < 0 || block.v[i] > 65535) return;
    }
    blocks.push_back(block);
}

// Blocks with one deviation of 129, 16386 or 32769 (beyond what a byte or a
// signed 16-bit lane holds) at position `which` mod 4, of either sign, and
// three small ones.
void AddFarEdgeBlocks(std::vector<EdgeBlock>& blocks, int m, int which) {
    const int a = std::array<int, 3>{43, 5462, 10923}[which % 3];
    for (int sign : {1, -1}) {
        Deviations dev = {-sign * a, -sign * a, -sign * a, -sign * a};
        dev[which % 4] = 3 * sign * a;
        AddEdgeBlock(blocks, m, dev, false);
    }
}

// The blocks at even columns of even rows of an image 1024 pixels wide (the
// pixels between them mix neighbouring blocks): the reference must decide
// each block as meant, and the path must give the reference's every pixel.
void ExpectEdgeBlocksOnPath(const std::vector<EdgeBlock>& blocks, KernelPath path) {
    const int w = 1024, perRow = w / 2;
    const int h = 2 * static_cast<int>((blocks.size() + perRow - 1) / perRow) + 2;
    std::vector<unsigned short> img(static_cast<std::size_t>(w) * h, 0);
    auto at = [&](std::size_t j) { return (j / perRow) * 2 * w + (j % perRow) * 2; };
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const std::size_t i = at(j);
        img[i] = static_cast<unsigned short>(blocks[j].v[0]);
        img[i + 1] = static_cast<unsigned short>(blocks[j].v[1]);
        img[i + w] = static_cast<unsigned short>(blocks[j].v[2]);
        img[i + w + 1] = static_cast<unsigned short>(blocks[j].v[3]);
    }
    auto want = img;
    zebapi::detail::EdgeFilterReference(want.data(), w, h);
    for (std::size_t j = 0; j < blocks.size(); ++j)
        ASSERT_EQ(want[at(j)], blocks[j].kept ? img[at(j)] : 0) << "block " << j << ", mean " << blocks[j].mean;
    auto got = img;
    zebapi::detail::EdgeFilter(got.data(), w, h, path);
    for (std::size_t i = 0; i < img.size(); ++i) {
        const std::size_t j = std::min(blocks.size() - 1, (i / (2 * w)) * perRow + (i % w) / 2);
        ASSERT_EQ(got[i], want[i]) << "pixel " << i << " (row " << i / w << "), near block mean " << blocks[j].mean;
    }
}

// Every block mean m from 0 to 65535 (every block sum S = 4m + k), with the
// deviation sets at the limit of its own band, rotated over the four
// positions as m goes, and far deviations. A mean off by one moves such a
// sum across the limit (except for k = 2, where the sum stays; the band then
// moves at its edges); a wrong band moves the limit across one of them.
// Above a mean of 16000 the vector rows take their exact form.
TEST_P(DepthPaths, EdgeFilterEveryMeanAtItsThreshold) {
    const auto atLimit = DeviationsAtEveryLimit();
    std::vector<EdgeBlock> blocks;
    for (int m = 0; m <= 65535; ++m) {
        for (const auto& [dev, kept] : atLimit.at(EdgeLimitOf(m))) {
            const int turn = m / 2 % 4;
            AddEdgeBlock(blocks, m, {dev[turn], dev[(turn + 1) % 4], dev[(turn + 2) % 4], dev[(turn + 3) % 4]}, kept);
        }
        AddFarEdgeBlocks(blocks, m, m);
    }
    ExpectEdgeBlocksOnPath(blocks, Path());
}

// The exact form of the mean corrects the average of averages by the low
// bits of c + r, b + d and their halves: every split of each deviation set
// into the pairs (c, r) and (b, d), so that each pattern of those bits meets
// each remainder, at the means around every band edge, around 16000 and at
// the top, and at a sample of the others. Each block is followed by a flat
// one of mean 60000, so every vector step takes the exact form.
TEST_P(DepthPaths, EdgeFilterExactMeanEveryParityPattern) {
    const auto atLimit = DeviationsAtEveryLimit();
    std::vector<int> means;
    for (int edge : {0, 1000, 2000, 3000, 4000, 5000, 16000, 65535})
        for (int m = std::max(0, edge - 4); m <= std::min(65535, edge + 4); ++m) means.push_back(m);
    for (int m = 7; m <= 65535; m += 97) means.push_back(m);
    std::vector<EdgeBlock> blocks, ofMean;
    for (int m : means) {
        ofMean.clear();
        for (const auto& [dev, kept] : atLimit.at(EdgeLimitOf(m))) {
            AddEdgeBlock(ofMean, m, {dev[0], dev[1], dev[2], dev[3]}, kept);
            AddEdgeBlock(ofMean, m, {dev[0], dev[2], dev[1], dev[3]}, kept);
            AddEdgeBlock(ofMean, m, {dev[0], dev[3], dev[1], dev[2]}, kept);
        }
        AddFarEdgeBlocks(ofMean, m, m);
        for (const EdgeBlock& block : ofMean) {
            blocks.push_back(block);
            blocks.push_back(EdgeBlock{60000, {60000, 60000, 60000, 60000}, true});
        }
    }
    ExpectEdgeBlocksOnPath(blocks, Path());
}

// CalculateDepth with the post-filter on gives cv::medianBlur (aperture 3)
// of the unfiltered image followed by the reference edge filter.
TEST(PostFilter, EqualsOpenCvMedianThenReferenceEdgeFilter) {
    std::mt19937 rng(8);
    for (zebapi::StreamType stream : {zebapi::STREAM_VGA_DUAL_FREQ, zebapi::STREAM_QVGA_SINGLE_FREQ}) {
        auto impl = Calibrated(stream);
        const zebapi::detail::StreamGeometry g = zebapi::detail::GeometryOf(stream);
        const bool dual = !zebapi::detail::IsSingleFreq(stream);
        zebsim::SensorSetup setup;
        setup.stream = stream;
        setup.calib = impl->m_calibFull;
        const zebsim::CameraModel camera(setup);
        const zebsim::RawFrame frame = zebsim::Synthesize(
            camera, zebsim::Render(Scene(dual, 900.0f), camera), zebsim::Noise{8.0, 3});
        unsigned short* plain = nullptr;
        unsigned short* filtered = nullptr;
        impl->OpenFilter(false);
        impl->CalculateDepth(frame.data(), &plain, g.width, g.height);
        std::unique_ptr<unsigned short[]> ownedPlain(plain);
        impl->OpenFilter(true);
        impl->CalculateDepth(frame.data(), &filtered, g.width, g.height);
        std::unique_ptr<unsigned short[]> ownedFiltered(filtered);
        const cv::Mat src(g.height, g.width, CV_16UC1, plain);
        cv::Mat median;
        cv::medianBlur(src, median, 3);
        std::vector<unsigned short> want(median.ptr<unsigned short>(), median.ptr<unsigned short>() + g.pixels());
        zebapi::detail::EdgeFilterReference(want.data(), g.width, g.height);
        long kept = 0;
        for (int i = 0; i < g.pixels(); ++i) {
            ASSERT_EQ(filtered[i], want[i]) << "pixel " << i;
            kept += want[i] > 1;
        }
        EXPECT_GT(kept, g.pixels() / 4);  // the scene is mostly flat: most depth survives
    }
}

// --- reads stay inside the buffers ------------------------------------------------

// The raw frame, the output image and the three maps each end just before an
// inaccessible page: a vector load or gather past any of them faults.
struct GuardedMaps {
    ReconstructionImpl& impl;
    float* saved[3];
    std::unique_ptr<zebtest::GuardedBytes> maps[3];
    explicit GuardedMaps(ReconstructionImpl& r) : impl(r) {
        float** fields[3] = {&r.m_fppnMap1, &r.m_fppnMap2, &r.m_rayCosMap};
        const std::size_t bytes = sizeof(float) * zebapi::detail::GeometryOf(r.m_streamType).pixels();
        for (int k = 0; k < 3; ++k) {
            saved[k] = *fields[k];
            maps[k].reset(new zebtest::GuardedBytes(bytes));
            maps[k]->Fill(saved[k]);
            *fields[k] = reinterpret_cast<float*>(maps[k]->data());
        }
    }
    ~GuardedMaps() {
        impl.m_fppnMap1 = saved[0];
        impl.m_fppnMap2 = saved[1];
        impl.m_rayCosMap = saved[2];
    }
};

TEST_P(DepthPaths, ReadNothingPastTheFrameOrTheTables) {
    std::mt19937 rng(4);
    struct Case {
        zebapi::StreamType stream;
        int width, height, binning;
    };
    const Case cases[] = {{zebapi::STREAM_VGA_DUAL_FREQ, 640, 480, 1}, {zebapi::STREAM_VGA_DUAL_FREQ, 320, 240, 2},
                          {zebapi::STREAM_VGA_DUAL_FREQ, 700, 500, 1}, {zebapi::STREAM_VGA_DUAL_FREQ, 17, 9, 1},
                          {zebapi::STREAM_QVGA_SINGLE_FREQ, 320, 240, 1}, {zebapi::STREAM_QVGA_SINGLE_FREQ, 333, 250, 1}};
    for (const Case& c : cases) {
        auto impl = Calibrated(c.stream);
        const GuardedMaps guard(*impl);
        const bool dual = !zebapi::detail::IsSingleFreq(c.stream);
        const auto samples = RandomRaw(4u * c.width * c.height * (dual ? 4 : 1), false, rng);
        zebtest::GuardedBytes raw(samples.size() * 2), out(2u * c.width * c.height);
        raw.Fill(samples.data());
        const auto* rawData = reinterpret_cast<const unsigned short*>(raw.data());
        auto* outData = reinterpret_cast<unsigned short*>(out.data());
        if (dual) {
            for (int flip = 0; flip <= 3; ++flip) {
                impl->m_flipMode = static_cast<zebapi::FlipMode>(flip);
                zebapi::detail::TagFrame frame;
                ASSERT_TRUE(zebapi::detail::PrepareTagFrame(*impl, rawData, c.width, c.height, 20, c.binning, frame));
                zebapi::detail::LastDistances last, wantLast;
                zebapi::detail::TagFrameDepth(frame, rawData, outData, last, Path());
                std::vector<unsigned short> want(outData, outData + c.width * c.height);
                zebapi::detail::TagFrameDepthReference(frame, rawData, want.data(), wantLast);
                EXPECT_TRUE(std::equal(want.begin(), want.end(), outData)) << c.width << " flip " << flip;
            }
        } else {
            zebapi::detail::SingleFrame frame;
            ASSERT_TRUE(zebapi::detail::PrepareSingleFrame(*impl, rawData, c.width, c.height, frame));
            zebapi::detail::SingleFrameDepth(frame, rawData, outData, Path());
            std::vector<unsigned short> want(static_cast<std::size_t>(c.width) * c.height);
            zebapi::detail::SingleFrameDepthReference(frame, rawData, want.data());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), outData)) << c.width;
        }
    }
    // The edge filter on an image that ends at a guard page.
    for (int w : {640, 17, 16}) {
        const auto img = RandomDepth(w, 40, false, rng);
        zebtest::GuardedBytes buf(img.size() * 2);
        buf.Fill(img.data());
        auto* got = reinterpret_cast<unsigned short*>(buf.data());
        zebapi::detail::EdgeFilter(got, w, 40, Path());
        auto want = img;
        zebapi::detail::EdgeFilterReference(want.data(), w, 40);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got)) << w;
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(DepthPaths);

}  // namespace

// Dual-frequency tag mode on hand-filled tables and hand-made taps:
// saturation, per-frame calibration selection and threshold, the map index
// of every flip mode and of binned frames, flip modes outside 0..3, the
// skipped rows, the drift of both frequencies, and the unwrapping kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "depth/depth_kernels.h"
#include "depth_fixtures.h"
#include "frame/param_lock.h"
#include "support/kernel_paths.h"

namespace {

using zebapi::FlipMode;
using zebtest::HandTables;

// Block positions (0 s00, 1 s01, 2 s10, 3 s11) of the roles Ip, Qp, In, Qn.
struct Roles {
    int ip, qp, in, qn;
};
Roles RolesOf(FlipMode mode) {
    switch (mode) {
        case zebapi::FLIP_VERTICAL: return {2, 0, 1, 3};
        case zebapi::FLIP_HORIZONTAL: return {1, 3, 2, 0};
        case zebapi::FLIP_BOTH: return {3, 1, 0, 2};
        default: return {0, 2, 3, 1};
    }
}

// A tag-mode frame of w x h depth pixels whose taps give phase 0 at both
// frequencies with plane amplitude pi * a (Ip - In = +-2a), laid out for the
// roles of `mode`. With zero FPPN and wiggling, the distances are the offsets.
struct TagFrame {
    int w, h;
    std::vector<unsigned short> raw;
    TagFrame(int w_, int h_, FlipMode mode, int a) : w(w_), h(h_), raw(16u * w_ * h_, 500) {
        const Roles r = RolesOf(mode);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int plane = 0; plane < 4; ++plane) {
                    // Planes 0 and 2 lead, 1 and 3 are their antiphase partners.
                    const int sign = plane % 2 == 0 ? 1 : -1;
                    Set(plane, x, y, r.ip, 500 + sign * a);
                    Set(plane, x, y, r.in, 500 - sign * a);
                }
    }
    unsigned short& At(int plane, int x, int y, int pos) {
        const std::size_t row = 2u * w;
        return raw[plane * 4u * w * h + (2u * y + pos / 2) * row + 2u * x + pos % 2];
    }
    void Set(int plane, int x, int y, int pos, int v) {
        At(plane, x, y, pos) = static_cast<unsigned short>(v);
    }
};

// Tables for D1 = D2 = 1000 mm: offsets 1000 at both frequencies, no drift.
std::unique_ptr<HandTables> TagTables() {
    std::unique_ptr<HandTables> t(new HandTables(zebapi::STREAM_VGA_DUAL_FREQ));
    t->impl->m_freq1.offsetMm = 1000.0f;
    t->impl->m_freq2.offsetMm = 1000.0f;
    return t;
}

std::unique_ptr<unsigned short[]> RunTagMode(zebapi::ReconstructionImpl& impl, const TagFrame& f) {
    unsigned short* depth = nullptr;
    EXPECT_EQ(impl.GetDepthFromDualFreqTagMode(f.raw.data(), &depth, f.w, f.h), 0);
    return std::unique_ptr<unsigned short[]>(depth);
}

TEST(TagMode, PhaseZeroGivesTheOffsetDistance) {
    auto t = TagTables();
    TagFrame f(640, 480, zebapi::FLIP_NONE, 40);
    const auto depth = RunTagMode(*t->impl, f);
    EXPECT_EQ(depth[100 * 640 + 100], 1000);
    EXPECT_FLOAT_EQ(t->impl->m_lastDistance1, 1000.0f);
    EXPECT_FLOAT_EQ(t->impl->m_lastDistance2, 1000.0f);
    EXPECT_EQ(t->impl->m_width, 640);
    EXPECT_EQ(t->impl->m_height, 480);
}

// 1023 in any tap of plane 2 marks saturation; in plane 0 too once frequency
// 1 has passed; in plane 1 or 3 alone it does not.
TEST(TagMode, SaturationMarks) {
    struct Case {
        int plane, pos;
        bool marked;
    } cases[] = {{2, 0, true}, {2, 1, true}, {2, 2, true}, {2, 3, true}, {0, 0, true},
                 {0, 3, true}, {1, 0, false}, {3, 0, false}, {1, 2, false}, {3, 3, false}};
    for (const Case& c : cases) {
        auto t = TagTables();
        TagFrame f(640, 480, zebapi::FLIP_NONE, 40);
        f.Set(c.plane, 50, 60, c.pos, 1023);
        const auto depth = RunTagMode(*t->impl, f);
        if (c.marked) {
            EXPECT_EQ(depth[60 * 640 + 50], 1) << c.plane << "/" << c.pos;
        } else {
            EXPECT_NE(depth[60 * 640 + 50], 1) << c.plane << "/" << c.pos;
        }
        EXPECT_EQ(depth[60 * 640 + 51], 1000);
    }
}

// Which plane's amplitude each frequency tests, and the order of the exits:
// frequency 1 saturation (plane 2), frequency 1 amplitude (plane 3 alone),
// frequency 2 saturation (plane 0), frequency 2 amplitude (plane 0 alone).
// The pixel under test is the frame's last one, with FPPN 7 / 3 mm at its map
// index, so the last distances show which steps it reached: D1 = 1007 and
// D2 = 1003 if it got there, the neighbours' 1000 otherwise. Reaching the end
// it unwraps to E = 5 * 1003 - 4 * 1007 = 987, k1 = k2 = 0, Z = 1005.
TEST(TagMode, AmplitudePlanesAndOrderOfExits) {
    constexpr int kStrong = 4;  // plane amplitude 4 pi = 12.6, passes 10
    constexpr int kWeak = 2;    // 2 pi = 6.3, below 10
    struct Case {
        const char* label;
        int a[4];          // Ip - In = +-2a per plane
        bool saturate[4];  // Qp = Qn = 1023 in that plane (keeps phase and amplitude)
        unsigned short depth;
        float last1, last2;
    } cases[] = {
        {"all pass", {kStrong, kStrong, kStrong, kStrong}, {}, 1005, 1007.0f, 1003.0f},
        {"plane 3 weak", {kStrong, kStrong, kStrong, kWeak}, {}, 0, 1000.0f, 1000.0f},
        {"plane 2 weak", {kStrong, kStrong, kWeak, kStrong}, {}, 1005, 1007.0f, 1003.0f},
        {"plane 0 weak", {kWeak, kStrong, kStrong, kStrong}, {}, 0, 1007.0f, 1000.0f},
        {"plane 1 weak", {kStrong, kWeak, kStrong, kStrong}, {}, 1005, 1007.0f, 1003.0f},
        {"plane 2 saturated, plane 3 weak", {kStrong, kStrong, kStrong, kWeak},
         {false, false, true, false}, 1, 1000.0f, 1000.0f},
        {"plane 3 weak, plane 0 saturated", {kStrong, kStrong, kStrong, kWeak},
         {true, false, false, false}, 0, 1000.0f, 1000.0f},
        {"plane 0 saturated and weak", {kWeak, kStrong, kStrong, kStrong},
         {true, false, false, false}, 1, 1007.0f, 1000.0f},
        {"plane 2 and plane 0 saturated", {kStrong, kStrong, kStrong, kStrong},
         {true, false, true, false}, 1, 1000.0f, 1000.0f},
    };
    const Roles roles = RolesOf(zebapi::FLIP_NONE);
    const int x = 639, y = 479, p = y * 640 + x;
    for (const Case& c : cases) {
        auto t = TagTables();
        t->impl->m_amplitudeThreshold = 10;
        t->impl->m_fppnMap1[p] = 7.0f;
        t->impl->m_fppnMap2[p] = 3.0f;
        TagFrame f(640, 480, zebapi::FLIP_NONE, kStrong);
        for (int plane = 0; plane < 4; ++plane) {
            const int sign = plane % 2 == 0 ? 1 : -1;
            f.Set(plane, x, y, roles.ip, 500 + sign * c.a[plane]);
            f.Set(plane, x, y, roles.in, 500 - sign * c.a[plane]);
            if (c.saturate[plane]) {
                f.Set(plane, x, y, roles.qp, 1023);
                f.Set(plane, x, y, roles.qn, 1023);
            }
        }
        const auto depth = RunTagMode(*t->impl, f);
        EXPECT_EQ(depth[p], c.depth) << c.label;
        EXPECT_EQ(depth[p - 1], 1000) << c.label;
        EXPECT_FLOAT_EQ(t->impl->m_lastDistance1, c.last1) << c.label;
        EXPECT_FLOAT_EQ(t->impl->m_lastDistance2, c.last2) << c.label;
    }
}

// 320-wide frames take the binned record and binning 2 and halve the
// threshold (5 -> 2); other widths take the full record. A plane amplitude
// of pi (a = 1) passes 2 but not 5.
TEST(TagMode, FrameWidthSelectsCalibrationAndThreshold) {
    struct Case {
        int w, h;
        int binning;
        const char* label;
        unsigned short weakPixel;
    } cases[] = {{320, 240, 2, "binned", 1000}, {640, 480, 1, "full", 0}};
    for (const Case& c : cases) {
        auto t = TagTables();
        t->impl->m_amplitudeThreshold = 5;
        t->impl->m_calibBinned.label = "binned";
        t->impl->m_calibFull.label = "full";
        TagFrame f(c.w, c.h, zebapi::FLIP_NONE, 1);
        const auto depth = RunTagMode(*t->impl, f);
        EXPECT_EQ(t->impl->m_binning, c.binning);
        EXPECT_EQ(t->impl->m_calib.label, c.label);
        EXPECT_EQ(t->impl->m_amplitudeThreshold, 5);
        EXPECT_EQ(depth[10 * c.w + 10], c.weakPixel) << c.w;
    }
}

// The map index: p = b * (b * W * maprow + mapcol), with the row and column
// mirrored by the flip mode. A ray factor of 0.5 at exactly that index halves
// the one pixel that reads it.
TEST(TagMode, MapIndexOfEveryFlipAndBinning) {
    struct Case {
        FlipMode mode;
        bool binned;
    } cases[] = {{zebapi::FLIP_NONE, false},       {zebapi::FLIP_VERTICAL, false},
                 {zebapi::FLIP_HORIZONTAL, false}, {zebapi::FLIP_BOTH, false},
                 {zebapi::FLIP_NONE, true},        {zebapi::FLIP_VERTICAL, true},
                 {zebapi::FLIP_HORIZONTAL, true},  {zebapi::FLIP_BOTH, true}};
    const int x = 37, y = 21;
    for (const Case& c : cases) {
        const int w = c.binned ? 320 : 640, h = c.binned ? 240 : 480, b = c.binned ? 2 : 1;
        const bool mirrorRows = c.mode == zebapi::FLIP_VERTICAL || c.mode == zebapi::FLIP_BOTH;
        const bool mirrorCols = c.mode == zebapi::FLIP_HORIZONTAL || c.mode == zebapi::FLIP_BOTH;
        const int mapRow = mirrorRows ? h - 1 - y : y;
        const int mapCol = mirrorCols ? w - 1 - x : x;
        const int p = b * (b * w * mapRow + mapCol);
        auto t = TagTables();
        t->impl->m_flipMode = c.mode;
        t->impl->m_rayCosMap[p] = 0.5f;
        TagFrame f(w, h, c.mode, 40);
        const auto depth = RunTagMode(*t->impl, f);
        EXPECT_EQ(depth[y * w + x], 500) << "flip " << c.mode << " binned " << c.binned;
        EXPECT_EQ(depth[y * w + x + 1], 1000);
        EXPECT_EQ(depth[(y + 1) * w + x], 1000);
    }
}

// Taps laid out for one orientation read with another give other phases: the
// flip mode really changes the roles (here FLIP_HORIZONTAL takes s01 - s10 as
// the in-phase pair, which is 0 in a FLIP_NONE frame of phase 0).
TEST(TagMode, FlipModeChangesTapRoles) {
    auto t = TagTables();
    t->impl->m_freq1.offsetMm = 300.0f;
    t->impl->m_freq2.offsetMm = 300.0f;
    t->impl->m_flipMode = zebapi::FLIP_HORIZONTAL;
    TagFrame matching(640, 480, zebapi::FLIP_HORIZONTAL, 40);
    EXPECT_EQ(RunTagMode(*t->impl, matching)[100 * 640 + 100], 300);
    // In a FLIP_NONE frame, s01 and s10 both hold the bias: I = Q = 0 and the
    // amplitude 0 passes threshold 0, phase 0 again; a threshold of 1 rejects.
    t->impl->m_amplitudeThreshold = 1;
    TagFrame other(640, 480, zebapi::FLIP_NONE, 40);
    EXPECT_EQ(RunTagMode(*t->impl, other)[100 * 640 + 100], 0);
    EXPECT_EQ(RunTagMode(*t->impl, matching)[100 * 640 + 100], 300);
}

// Flip modes outside 0..3 have no roles: every role reads s00 (so I = Q = 0
// and amplitude 0) and every pixel reads map index 0.
TEST(TagMode, UndefinedFlipModeReadsFirstSampleAndIndexZero) {
    for (int mode : {4, -1, 99}) {
        auto t = TagTables();
        t->impl->m_flipMode = static_cast<FlipMode>(mode);
        t->impl->m_rayCosMap[0] = 0.25f;
        TagFrame f(640, 480, zebapi::FLIP_NONE, 40);
        const auto depth = RunTagMode(*t->impl, f);
        for (int y : {2, 100, 479})
            for (int x : {0, 320, 639}) EXPECT_EQ(depth[y * 640 + x], 250) << mode;
        t->impl->m_amplitudeThreshold = 1;
        EXPECT_EQ(RunTagMode(*t->impl, f)[100 * 640 + 100], 0) << mode;
    }
}

// Rows 0 and 1 are not computed and hold 0; with H <= 2 nothing is computed.
TEST(TagMode, SkippedRowsAreZero) {
    for (int h : {0, 1, 2, 3, 480}) {
        auto t = TagTables();
        TagFrame f(640, h, zebapi::FLIP_NONE, 40);
        const auto depth = RunTagMode(*t->impl, f);
        ASSERT_NE(depth.get(), nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 640; ++x)
                ASSERT_EQ(depth[y * 640 + x], y < 2 ? 0 : 1000) << "h " << h << " y " << y;
    }
}

// Frames taller than the tables: pixels whose map index falls outside are 0,
// the rest are computed (with FLIP_VERTICAL the outside rows are the top ones).
TEST(TagMode, MapIndexOutsideTablesGivesZero) {
    for (FlipMode mode : {zebapi::FLIP_NONE, zebapi::FLIP_VERTICAL}) {
        auto t = TagTables();
        t->impl->m_flipMode = mode;
        const int h = 600;
        TagFrame f(640, h, mode, 40);
        const auto depth = RunTagMode(*t->impl, f);
        for (int y = 2; y < h; ++y) {
            const int mapRow = mode == zebapi::FLIP_VERTICAL ? h - 1 - y : y;
            const unsigned short expected = mapRow < 480 ? 1000 : 0;
            ASSERT_EQ(depth[y * 640 + 5], expected) << "flip " << mode << " y " << y;
        }
    }
}

// Before Init, after Release, or with equal frequencies (the single-frequency
// stream's tables) there is nothing to unwrap with: an allocated, empty image.
TEST(TagMode, NoTablesOrEqualFrequenciesGiveEmptyImage) {
    TagFrame f(640, 480, zebapi::FLIP_NONE, 40);
    {
        zebapi::ReconstructionImpl fresh;
        const auto depth = RunTagMode(fresh, f);
        for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(depth[i], 0);
    }
    {
        auto t = TagTables();
        t->impl->Release();
        const auto depth = RunTagMode(*t->impl, f);
        for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(depth[i], 0);
    }
    {
        HandTables single(zebapi::STREAM_QVGA_SINGLE_FREQ);
        TagFrame small(320, 240, zebapi::FLIP_NONE, 40);
        const auto depth = RunTagMode(*single.impl, small);
        for (int i = 0; i < 320 * 240; ++i) ASSERT_EQ(depth[i], 0);
    }
}

// Negative sizes throw the array-length exception and leave the lock free.
TEST(TagMode, NegativeSizeThrowsAndReleasesLock) {
    auto t = TagTables();
    unsigned short* depth = nullptr;
    const unsigned short raw[16] = {};
    EXPECT_THROW(t->impl->GetDepthFromDualFreqTagMode(raw, &depth, -640, 480),
                 std::bad_array_new_length);
    EXPECT_THROW(t->impl->GetDepthFromDualFreqTagMode(raw, &depth, -2, -2),
                 std::bad_array_new_length);
    ASSERT_TRUE(zebapi::detail::ParamMutex().try_lock());
    zebapi::detail::ParamMutex().unlock();
}

// Drift of both frequencies from the temperature code in plane 0: the
// corrected distance left in m_lastDistance is the offset minus p(T) * K.
TEST(TagMode, TemperatureDriftOfBothFrequencies) {
    struct Case {
        zebapi::DeviceType device;
        int code;
    } cases[] = {{zebapi::DEVICE_MODEL_GENERIC, 296},
                 {zebapi::DEVICE_MODEL_GENERIC, 458},
                 {zebapi::DEVICE_MODEL_1, 200},
                 {zebapi::DEVICE_MODEL_4, 458}};
    for (const Case& c : cases) {
        auto t = TagTables();
        t->impl->m_deviceType = c.device;
        TagFrame f(640, 480, zebapi::FLIP_NONE, 40);
        f.raw[188] = static_cast<unsigned short>((c.code >> 8) << 2);
        f.raw[190] = static_cast<unsigned short>((c.code & 0xff) << 2);
        RunTagMode(*t->impl, f);
        double drift1 = 0.0, drift2 = 0.0;
        if (c.device != zebapi::DEVICE_MODEL_4) {
            const double T = static_cast<float>((c.code - 296) * (5.0 / 27.0) + 25.0);
            drift1 = (3.58724e-08 * T * T * T + 1.46942e-05 * T * T + 0.00270372 * T - 0.0950557) *
                     (1.5e11 / (2 * 3.141592653) / 80e6);
            drift2 = (-8.06871e-08 * T * T * T + 1.67766e-05 * T * T + 0.00550856 * T - 0.178587) *
                     (1.5e11 / (2 * 3.141592653) / 100e6);
        }
        // Whole-mm FPPN and wiggling are 0 here: D = offset - drift (in range).
        EXPECT_NEAR(t->impl->m_lastDistance1, 1000.0 - drift1, 1e-3) << c.code;
        EXPECT_NEAR(t->impl->m_lastDistance2, 1000.0 - drift2, 1e-3) << c.code;
    }
}

// Tag mode truncates the FPPN to whole mm before adding it, looks both
// wiggling tables up at frequency 2's scale and never folds the index.
TEST(TagMode, WholeMillimetreFppnAndFrequency2WigglingScale) {
    auto t = TagTables();
    std::fill(t->impl->m_fppnMap1, t->impl->m_fppnMap1 + t->pixels(), 10.7f);
    std::fill(t->impl->m_fppnMap2, t->impl->m_fppnMap2 + t->pixels(), -3.6f);
    zebapi::FrequencyParam& f1 = t->impl->m_freq1;
    f1.wigglingScale = 0.01f;            // not used by tag mode
    t->impl->m_freq2.wigglingScale = 0.02f;
    f1.wigglingCount = 5;                // would fold index 20 onto 16
    f1.wigglingTable[20] = f1.wigglingTable[21] = 5.5f;  // d1 = 1000 at 0.02 per mm
    f1.wigglingTable[10] = f1.wigglingTable[11] = 9.5f;  // ... at 0.01 per mm
    f1.wigglingTable[16] = f1.wigglingTable[17] = 2.5f;  // ... after folding
    TagFrame f(640, 480, zebapi::FLIP_NONE, 40);
    RunTagMode(*t->impl, f);
    EXPECT_FLOAT_EQ(t->impl->m_lastDistance1, 1000.0f + 10.0f - 5.0f);
    EXPECT_FLOAT_EQ(t->impl->m_lastDistance2, 1000.0f - 3.0f);
}

// The unwrapping kernel with 80 / 100 MHz constants: a1 = -4, a2 = -5,
// Rc = 7500, E = 5 D2 - 4 D1.
TEST(TagUnwrap, CountsConsistencyAndCommonRange) {
    zebapi::detail::Unwrap uw;
    uw.a1 = -4.0f;
    uw.a2 = -5.0f;
    uw.rc = 7500;
    uw.rcF = 7500.0f;
    uw.r1 = 1875;
    uw.r2 = 1500;
    uw.inv1 = static_cast<float>(1.0 / 1875);
    uw.inv2 = static_cast<float>(1.0 / 1500);
    struct Case {
        float d1, d2, rayCos;
        unsigned short expected;
    } cases[] = {
        {1225.0f, 100.0f, 0.9f, 2790},  // 3100 mm: k1 = 1, k2 = 2; 3100 * 0.9
        {1000.0f, 1000.0f, 1.0f, 1000},
        // E = 100: (E - D) / R = -0.533 at both, +0.5 truncates to 0:
        // U1 = 1100, U2 = 900 differ by exactly 200 and are accepted.
        {1100.0f, 900.0f, 1.0f, 1000},
        {1100.0f, 899.0f, 1.0f, 0},  // 201 apart
        {0.0f, 900.0f, 1.0f, 0},     // a zero distance
        {1100.0f, 0.0f, 1.0f, 0},
        // Z = 8000 > Rc compares U1 - 7500 with U2; Z < 0 compares U1 + 7500.
        {1100.0f, 900.0f, 8.0f, 0},
        {1100.0f, 900.0f, -1.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zebapi::detail::TagUnwrapDepth(uw, c.d1, c.d2, c.rayCos), c.expected)
            << c.d1 << " " << c.d2 << " " << c.rayCos;
    }
}

// Wrap counts add 0.5 in double and truncate toward zero.
TEST(TagUnwrap, WrapCountRoundsTowardZero) {
    struct Case {
        float product;
        int count;
    } cases[] = {{0.4f, 0}, {0.5f, 1}, {-0.7f, 0}, {-1.6f, -1}, {2.49f, 2}, {-0.5f, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(zebapi::detail::WrapCount(c.product, 0.0f, 1.0f), c.count) << c.product;
}

// The short form's count in float (ShortWrapCount) against the reference's
// trunc((double)p + 0.5) on every float p with |p| < 2^23, the domain the
// short-form bound allows (every 61st float under the sanitizers), and the
// one product it sets apart.
TEST(TagUnwrap, ShortWrapCountInFloatOnEveryProduct) {
    using zebapi::detail::ScalarDepthOps;
    const std::uint32_t top = 0x4B000000u;  // 2^23
    const std::uint32_t step = zebtest::kSanitized ? 61u : 1u;
    long long mismatches = 0;
    for (std::uint32_t bits = 0; bits < top; bits += step) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const std::uint32_t b = bits | sign;
            float p;
            std::memcpy(&p, &b, 4);
            const int want = zebapi::detail::WrapCount(p, 0.0f, 1.0f);
            const int got = zebapi::detail::ShortWrapCount<ScalarDepthOps>(p);
            if (got != want && ++mismatches <= 5)
                ADD_FAILURE() << "product " << p << ": " << got << ", reference " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Without the exception the float sum at 0.5 - 2^-25 rounds up to 1.
    const float tie = zebapi::detail::kWrapCountRoundsUp;
    EXPECT_EQ(static_cast<int>(tie + 0.5f), 1);
    EXPECT_EQ(zebapi::detail::ShortWrapCount<ScalarDepthOps>(tie), 0);
    EXPECT_EQ(std::nextafter(tie, 1.0f), 0.5f);
}

// The vector rows take a short form of the wrap counts when every product is
// below WrapCountShortBound(R) in magnitude: the count must then be the
// float form's and within the 32-bit product limit (so k * R is exact in 32
// bits), and the double sum far from the 2^30 pins. Products just inside
// the bound, of either sign, for ranges from 1 mm to beyond 2^24 mm, where
// the bound falls to 0.
TEST(TagUnwrap, ShortWrapCountBoundKeepsCountsInTheirLimits) {
    using zebapi::detail::Int32TimesRangeLimit;
    using zebapi::detail::WrapCountShortBound;
    for (int range : {1, 2, 1500, 1875, 7500, -1875, 65535, 1 << 20, (1 << 23) + 1, 1 << 24, (1 << 24) + 3}) {
        const float bound = WrapCountShortBound(range);
        ASSERT_GE(bound, 0.0f) << range;
        if (bound == 0.0f) continue;  // no product qualifies
        const long long limit = Int32TimesRangeLimit(range);
        const float inside = std::nextafter(bound, 0.0f);
        for (float p : {inside, -inside, bound - 0.5f, -(bound - 0.5f), std::nextafter(bound - 0.5f, 0.0f)}) {
            const long long k = zebapi::detail::WrapCount(p, 0.0f, 1.0f);
            EXPECT_EQ(zebapi::detail::ShortWrapCount<zebapi::detail::ScalarDepthOps>(p), k)
                << "range " << range << ", product " << p;
            EXPECT_LE(std::llabs(k), limit) << "range " << range << ", product " << p;
            EXPECT_LT(std::llabs(k * range), 1LL << 24) << "range " << range << ", product " << p;
            EXPECT_LT(std::fabs(static_cast<double>(p) + 0.5), 1073741824.0) << "range " << range;
        }
    }
}

}  // namespace

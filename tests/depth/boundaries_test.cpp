// Values that land exactly on the boundaries of the depth computation's
// comparisons, through the per-pixel reference and every kernel path:
// corrected distances exactly 0 and exactly the range R (each wrap adds R
// below 0 and subtracts it above R, so 0 stays 0 and R stays R; a wrap that
// also moved the ends would turn a depth of R into "no depth" or a missing
// depth into R), a depth exactly the common range, two unwrapped distances
// exactly 200 mm apart, an amplitude equal to the threshold and a distance
// exactly on a wiggling sample. The frames are built by hand with zero phase
// (the I and Q differences give atan2(0, i > 0) = 0), zero wiggling and unit
// ray factors, so the distance is the offset plus the pixel's FPPN and every
// expected value follows from the arithmetic by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "depth/dual_freq.h"
#include "depth/single_freq.h"
#include "support/path_tests.h"

namespace {

using zebapi::detail::KernelPath;

constexpr int kWidth = 16;  // two whole vector steps per row

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// One pixel of the table: the offset and FPPN in units of the range plus a
// remainder in mm, and whether the corrected distance is R (else 0).
struct Boundary {
    const char* name;
    float offsetRanges, offsetMm;
    float fppnRanges, fppnMm;
    bool atRange;
};

const Boundary kBoundaries[] = {
    {"offset 0", 0, 0, 0, 0, false},
    {"offset R", 1, 0, 0, 0, true},
    {"offset -R wraps up to 0", -1, 0, 0, 0, false},
    {"offset 2R wraps down to R", 2, 0, 0, 0, true},
    {"offset R - 5, FPPN 5", 1, -5, 0, 5, true},
    {"offset 5, FPPN -5", 0, 5, 0, -5, false},
    {"offset 0, FPPN R", 0, 0, 1, 0, true},
    {"offset R, FPPN -R", 1, 0, -1, 0, false},
    {"offset -5, FPPN 5: first wrap to R - 5, then R", 0, -5, 0, 5, true},
    {"offset 5, FPPN R - 5", 0, 5, 1, -5, true},
};

class DepthBoundaries : public zebtest::PathTest {};

// A single-frequency frame of one row of kWidth pixels, every block with
// I = s00 - s11 and Q = s10 - s01 = 0, so its phase is 0.
struct SingleFixture {
    static constexpr float kRange = 3747.0f;  // 40 MHz
    std::vector<float> wiggling = std::vector<float>(zebapi::kWigglingTableSize, 0.0f);
    std::vector<float> fppn = std::vector<float>(kWidth, 0.0f);
    std::vector<float> rayCos = std::vector<float>(kWidth, 1.0f);
    std::vector<unsigned short> raw = std::vector<unsigned short>(4 * kWidth);
    zebapi::detail::SingleFrame f;
    SingleFixture(float offset, int i) {
        f.width = kWidth;
        f.height = 1;
        f.fr.rangeF = kRange;
        f.fr.base = 0.0;
        f.fr.offset = offset;
        f.fr.phaseToMm = kRange / 6.2831855f;
        f.fr.wigScale = 0.0625f;
        f.fr.wigCount = 200;
        f.fr.threshold = 1.0f;
        f.fr.wigTable = wiggling.data();
        f.fppn = fppn.data();
        f.rayCos = rayCos.data();
        f.tablePixels = kWidth;
        for (int x = 0; x < kWidth; ++x) {
            raw[2 * x] = static_cast<unsigned short>(300 + i);  // s00
            raw[2 * x + 1] = 300;                               // s01
            raw[2 * kWidth + 2 * x] = 300;                      // s10
            raw[2 * kWidth + 2 * x + 1] = 300;                  // s11
        }
    }
    // Every pixel on the reference and on the path equals `want`.
    void Expect(unsigned short want, KernelPath path, const char* what) const {
        std::vector<unsigned short> ref(kWidth, 0xBEEF), got(kWidth, 0xBEEF);
        zebapi::detail::SingleFrameDepthReference(f, raw.data(), ref.data());
        zebapi::detail::SingleFrameDepth(f, raw.data(), got.data(), path);
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_EQ(ref[x], want) << what << ", reference, pixel " << x;
            EXPECT_EQ(got[x], want) << what << ", pixel " << x;
        }
    }
};

// Single frequency: the depth is the corrected distance times a ray factor of
// 1, so each pixel's depth is R or 0 itself.
TEST_P(DepthBoundaries, SingleFrequencyDepthIsZeroOrTheRange) {
    constexpr float R = SingleFixture::kRange;
    for (const Boundary& b : kBoundaries) {
        SingleFixture frame(b.offsetRanges * R + b.offsetMm, 100);
        for (float& v : frame.fppn) v = b.fppnRanges * R + b.fppnMm;
        frame.Expect(b.atRange ? static_cast<unsigned short>(R) : 0, Path(), b.name);
    }
}

// A distance exactly on wiggling sample k (1600 mm times 1/16 per mm) takes
// sample k alone, whatever its neighbour holds: 1600 - 7 mm. Between samples
// both count.
TEST_P(DepthBoundaries, DistanceOnAWigglingSampleTakesThatSampleAlone) {
    for (float neighbour : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e9f}) {
        SingleFixture on(1600.0f, 400);
        on.wiggling[100] = 7.0f;
        on.wiggling[101] = neighbour;
        on.Expect(1593, Path(), "on sample 100");
    }
    SingleFixture between(1608.0f, 400);  // sample 100.5
    between.wiggling[100] = 7.0f;
    between.wiggling[101] = 9.0f;
    between.Expect(1600, Path(), "between samples 100 and 101");
}

// Distances on and between wiggling samples at the edges of the lookups the
// vector paths make in registers (entries 0-31 and 32-63 in two register
// pairs, a gather from entry 64 on): with a scale of 1/16 per mm, a distance
// of 16 k mm is sample k and 16 k + 8 mm halfway to sample k + 1.
TEST_P(DepthBoundaries, WigglingSamplesAroundTheRegisterCopy) {
    struct Case {
        float offset;
        unsigned short want;
    };
    const Case cases[] = {
        {496.0f, 496 - 4},              // sample 31 alone
        {504.0f, 504 - 5},              // halfway 31 (4) and 32 (6): 5
        {512.0f, 512 - 6},              // sample 32 alone
        {992.0f, 992 - 3},              // sample 62 alone
        {1000.0f, 1000 - 5},            // halfway 62 (3) and 63 (7): 5
        {1008.0f, 1008 - 7},            // sample 63 alone, 64 unread
        {1016.0f, 1016 - 8},            // halfway 63 (7) and 64 (9): 8
        {1024.0f, 1024 - 9},            // sample 64 alone
        {4080.0f, 4080 - 11},           // sample 255, the last
    };
    for (const Case& c : cases) {
        SingleFixture frame(c.offset, 400);
        frame.f.fr.rangeF = 5000.0f;  // no wrap below 5000 mm
        frame.f.fr.wigCount = 255;    // and no index folding
        frame.wiggling[31] = 4.0f;
        frame.wiggling[32] = 6.0f;
        frame.wiggling[62] = 3.0f;
        frame.wiggling[63] = 7.0f;
        frame.wiggling[64] = 9.0f;
        frame.wiggling[255] = 11.0f;
        frame.Expect(c.want, Path(), ("offset " + std::to_string(c.offset)).c_str());
    }
}

// The vector paths test the amplitude on the float sum of squares s against
// a limit found once per frame. For each threshold, s is weak exactly when
// the amplitude of s is below the threshold: every integer s up to the
// largest 11-bit sum (2 x 2046^2), then s around the limit and sums of
// full-scale 16-bit differences.
TEST(AmplitudeLimit, SumOfSquaresLimitAgreesWithTheAmplitude) {
    using zebapi::detail::ScalarDepthOps;
    auto amplitude = [](float s) { return zebapi::detail::Amplitude<ScalarDepthOps>(s); };
    const float thresholds[] = {-3.0f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 20.0f, 40.0f, 41.0f, 255.0f,
                                1000.0f, 65535.0f, 145000.0f, 2.2e5f, 2147483648.0f};
    const int lastExhaustive = zebtest::kSanitized ? 20000 : 2 * 2046 * 2046;
    for (const float t : thresholds) {
        const float limit = zebapi::detail::WeakSumSquaresLimit(t);
        const int every = t == 40.0f || t == 3.0f || t == 1000.0f ? 1 : 97;
        for (int s = 0; s <= lastExhaustive; s += every) {
            const float f = static_cast<float>(s);
            ASSERT_EQ(f < limit, t > amplitude(f)) << "threshold " << t << ", sum " << s;
        }
        for (float f : {limit, std::nextafter(limit, 0.0f), std::nextafter(limit, 1e30f), 8.5899e9f, 4.29e9f}) {
            if (!(f >= 0.0f) || f == std::numeric_limits<float>::infinity()) continue;
            EXPECT_EQ(f < limit, t > amplitude(f)) << "threshold " << t << ", sum " << f;
        }
    }
}

// A block whose amplitude equals the threshold is kept: a flat block (I = Q
// = 0, amplitude 0, phase 0) at threshold 0 has the offset as its depth.
TEST_P(DepthBoundaries, AmplitudeEqualToTheThresholdIsKept) {
    SingleFixture flat(1000.0f, 0);
    flat.f.fr.threshold = 0.0f;
    flat.Expect(1000, Path(), "flat block, threshold 0");
    SingleFixture weak(1000.0f, 0);
    weak.f.fr.threshold = 0.5f;
    weak.Expect(0, Path(), "flat block, threshold 0.5");
}

// Dual frequency, 100 and 80 MHz: ranges R1 = 1499 and R2 = 1874 mm, common
// range 7495 mm (a1 = 5, a2 = 4). Each case sets both frequencies' distances
// through their offsets and FPPN; the frame reports them as the last ones
// reached, and the depth follows from the unwrapping by hand:
//  - a point at 1499 mm has d1 exactly R1 and d2 = 1499: both unwrap to 1499;
//  - d1 = 1498, d2 exactly R2: e wraps to 7489, k1 = 4, k2 = 3, u1 = 7494,
//    u2 = 7496, z exactly the common range 7495, which is kept;
//  - d1 = R1 with d2 = 1699 or 1700: k1 = k2 = 0, the two distances 200 mm
//    apart are kept (depth (1499 + 1699) / 2), 201 mm apart are not.
struct DualCase {
    std::string name;
    float offset1, fppn1, offset2, fppn2;
    float wantD1, wantD2;
    unsigned short wantDepth;
};

std::vector<DualCase> DualCases() {
    constexpr float R1 = 1499.0f, R2 = 1874.0f;
    std::vector<DualCase> cases;
    for (const Boundary& b : kBoundaries) {
        cases.push_back({std::string("frequency 1 ") + b.name, b.offsetRanges * R1 + b.offsetMm,
                         b.fppnRanges * R1 + b.fppnMm, 0.0f, 1499.0f, b.atRange ? R1 : 0.0f, 1499.0f,
                         static_cast<unsigned short>(b.atRange ? 1499 : 0)});
    }
    cases.push_back({"d2 offset R2, z the common range", 1498.0f, 0.0f, R2, 0.0f, 1498.0f, R2, 7495});
    cases.push_back({"d2 FPPN R2, z the common range", 1498.0f, 0.0f, 0.0f, R2, 1498.0f, R2, 7495});
    cases.push_back({"d2 offset 2 R2 wraps to R2", 1498.0f, 0.0f, 2 * R2, 0.0f, 1498.0f, R2, 7495});
    cases.push_back({"200 mm apart", R1, 0.0f, 0.0f, 1699.0f, R1, 1699.0f, 1599});
    cases.push_back({"201 mm apart", R1, 0.0f, 0.0f, 1700.0f, R1, 1700.0f, 0});
    return cases;
}

// Raw planes of a dual-frequency frame in which every block of a plane holds
// the same four samples (Ip, Qp, In, Qn), frequency 2 from planes 0 and 1,
// frequency 1 from planes 2 and 3.
struct Plane {
    unsigned short ip, qp, in, qn;
};

constexpr int kDualHeight = 3;  // rows 0 and 1 are never computed
constexpr int kDualPixels = kWidth * kDualHeight;

std::vector<unsigned short> DualRaw(const Plane (&planes)[4]) {
    const std::size_t plane = 4 * kWidth * kDualHeight;
    std::vector<unsigned short> raw(4 * plane);
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 2 * kDualHeight; y += 2)
            for (int x = 0; x < 2 * kWidth; x += 2) {
                unsigned short* s00 = raw.data() + k * plane + static_cast<std::size_t>(y) * 2 * kWidth + x;
                unsigned short* s10 = s00 + 2 * kWidth;
                // Roles without flipping: Ip = s00, Qp = s10, In = s11, Qn = s01.
                s00[0] = planes[k].ip, s10[0] = planes[k].qp, s10[1] = planes[k].in, s00[1] = planes[k].qn;
            }
    return raw;
}

// Per plane pair, the first plane minus the second gives I = 600, Q = 0
// (phase 0), and each plane's own amplitude is above 1.
const Plane kPhaseZero[4] = {{900, 400, 100, 400}, {500, 400, 300, 400}, {900, 400, 100, 400}, {500, 400, 300, 400}};

struct DualFixture {
    std::vector<float> wiggling = std::vector<float>(zebapi::kWigglingTableSize, 0.0f);
    std::vector<float> fppn1 = std::vector<float>(kDualPixels, 0.0f);
    std::vector<float> fppn2 = std::vector<float>(kDualPixels, 0.0f);
    std::vector<float> rayCos = std::vector<float>(kDualPixels, 1.0f);
    std::vector<unsigned short> raw;
    zebapi::detail::TagFrame f;
    DualFixture(const Plane (&planes)[4], float offset1, float fppnMm1, float offset2, float fppnMm2) : raw(DualRaw(planes)) {
        constexpr float kRange1 = 1499.0f, kRange2 = 1874.0f;
        for (float& v : fppn1) v = fppnMm1;
        for (float& v : fppn2) v = fppnMm2;
        f.width = kWidth;
        f.height = kDualHeight;
        f.fr1 = {kRange1, offset1, kRange1 / 6.2831855f, wiggling.data()};
        f.fr2 = {kRange2, offset2, kRange2 / 6.2831855f, wiggling.data()};
        f.wigScale = 0.05f;
        f.threshold = 1.0f;
        f.uw = {5.0f, 4.0f, 7495, 7495.0f, 1499, 1874, 1.0f / kRange1, 1.0f / kRange2};
        f.fppn1 = fppn1.data();
        f.fppn2 = fppn2.data();
        f.rayCos = rayCos.data();
        f.tablePixels = kDualPixels;
    }
    // Rows 2 on of the reference and of the path equal wantDepth; both report
    // the last distances wantD1, wantD2 (bit for bit).
    void Expect(unsigned short wantDepth, float wantD1, float wantD2, KernelPath path, const std::string& what) const {
        std::vector<unsigned short> ref(kDualPixels, 0xBEEF), got(kDualPixels, 0xBEEF);
        zebapi::detail::LastDistances refLast{-1.0f, -1.0f}, last{-1.0f, -1.0f};
        zebapi::detail::TagFrameDepthReference(f, raw.data(), ref.data(), refLast);
        zebapi::detail::TagFrameDepth(f, raw.data(), got.data(), last, path);
        EXPECT_EQ(Bits(refLast.d1), Bits(wantD1)) << what << ", reference";
        EXPECT_EQ(Bits(last.d1), Bits(wantD1)) << what;
        EXPECT_EQ(Bits(refLast.d2), Bits(wantD2)) << what << ", reference";
        EXPECT_EQ(Bits(last.d2), Bits(wantD2)) << what;
        for (int i = 2 * kWidth; i < kDualPixels; ++i) {
            EXPECT_EQ(ref[i], wantDepth) << what << ", reference, pixel " << i;
            EXPECT_EQ(got[i], wantDepth) << what << ", pixel " << i;
        }
    }
};

TEST_P(DepthBoundaries, DualFrequencyDistancesAndUnwrapping) {
    for (const DualCase& c : DualCases()) {
        const DualFixture frame(kPhaseZero, c.offset1, c.fppn1, c.offset2, c.fppn2);
        frame.Expect(c.wantDepth, c.wantD1, c.wantD2, Path(), c.name);
    }
}

// The amplitude tests read one plane per frequency (plane 3 for frequency 1,
// plane 0 for frequency 2): with those planes flat (amplitude 0) and the
// others giving phase 0, threshold 0 keeps the point at 1499 mm, and any
// threshold above 0 drops it before either distance is reached.
TEST_P(DepthBoundaries, DualFrequencyAmplitudeEqualToTheThresholdIsKept) {
    const Plane flatTested[4] = {{400, 400, 400, 400}, {300, 400, 500, 400}, {900, 400, 100, 400}, {400, 400, 400, 400}};
    DualFixture kept(flatTested, 1499.0f, 0.0f, 0.0f, 1499.0f);
    kept.f.threshold = 0.0f;
    kept.Expect(1499, 1499.0f, 1499.0f, Path(), "threshold 0");
    DualFixture dropped(flatTested, 1499.0f, 0.0f, 0.0f, 1499.0f);
    dropped.f.threshold = 0.5f;
    dropped.Expect(0, -1.0f, -1.0f, Path(), "threshold 0.5");
}

// The depth product z = rayCos * 0.5 * (U1 + U2) at the ends of float's
// range. Both distances sit at 2^126 (the offsets; one wrap of 2^126 leaves
// it, the pinned wrap counts add nothing at that size), and with both
// unwrapping weights 1 the two agree exactly, so the output is the low 16
// bits of trunc(z) with U1 + U2 = 2^127, z = rayCos * 2^126 rounded once to
// float. Ray factors below 2^-125 lose their last bit when halved in float:
// the largest subnormal halves to 2^-127 (a tie, to even), which would give
// z = 1 where the real product is 1 - 2^-23.
TEST_P(DepthBoundaries, DualFrequencyDepthProductAtTheEndsOfFloat) {
    const float kFar = std::ldexp(1.0f, 126);
    const float kLargestSubnormal = std::ldexp(1.0f, -126) - std::ldexp(1.0f, -149);
    const struct {
        const char* name;
        float rayCos;
        unsigned short want;
    } cases[] = {
        {"largest subnormal: z = 1 - 2^-23", kLargestSubnormal, 0},
        {"its negative: z = -(1 - 2^-23)", -kLargestSubnormal, 0},
        {"smallest normal: z = 1", std::ldexp(1.0f, -126), 1},
        {"its negative: z = -1", -std::ldexp(1.0f, -126), 65535},
        {"1.5 * 2^-126: z = 1.5", 1.5f * std::ldexp(1.0f, -126), 1},
        {"an odd subnormal: z = 0.5 + 2^-23", std::ldexp(1.0f, -127) + std::ldexp(1.0f, -149), 0},
        {"2^-120: z = 64", std::ldexp(1.0f, -120), 64},
        {"1: z = 2^126, pinned at 2^30", 1.0f, 0},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"zero", 0.0f, 0},
    };
    for (const auto& c : cases) {
        DualFixture frame(kPhaseZero, kFar, 0.0f, kFar, 0.0f);
        frame.f.uw.a1 = 1.0f;
        frame.f.uw.a2 = 1.0f;
        for (float& v : frame.rayCos) v = c.rayCos;
        frame.Expect(c.want, kFar, kFar, Path(), c.name);
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(DepthBoundaries);

}  // namespace

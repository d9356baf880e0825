// Corrected distances that land exactly on the ends of the unambiguous range,
// 0 and R, through the per-pixel reference and every kernel path. Each wrap
// adds R below 0 and subtracts it above R, so 0 stays 0 and R stays R: a wrap
// that also moved the ends (<= 0, >= R) would turn a depth of R into "no
// depth" or a missing depth into R. The frames are built by hand with zero
// phase (the I and Q differences give atan2(0, i > 0) = 0), zero wiggling and
// unit ray factors, so the distance is the offset plus the pixel's FPPN and
// the expected values follow from the two wraps alone.
#include <gtest/gtest.h>

#include <cstring>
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

class WrapBoundaries : public zebtest::PathTest {};

// Single frequency: the depth is the corrected distance times a ray factor of
// 1, so each pixel's depth is R or 0 itself. One frame per offset, its
// pixels the table rows with that offset.
TEST_P(WrapBoundaries, SingleFrequencyDepthIsZeroOrTheRange) {
    constexpr float kRange = 3747.0f;  // 40 MHz
    const std::vector<float> wiggling(zebapi::kWigglingTableSize, 0.0f);
    for (const Boundary& b : kBoundaries) {
        zebapi::detail::SingleFrame f;
        f.width = kWidth;
        f.height = 1;
        f.fr.rangeF = kRange;
        f.fr.base = 0.0;
        f.fr.offset = b.offsetRanges * kRange + b.offsetMm;
        f.fr.phaseToMm = kRange / 6.2831855f;
        f.fr.wigScale = 0.05f;
        f.fr.wigCount = 200;
        f.fr.threshold = 1.0f;
        f.fr.wigTable = wiggling.data();
        const std::vector<float> fppn(kWidth, b.fppnRanges * kRange + b.fppnMm), rayCos(kWidth, 1.0f);
        f.fppn = fppn.data();
        f.rayCos = rayCos.data();
        f.tablePixels = kWidth;
        // Each block: I = s00 - s11 = 400, Q = s10 - s01 = 0.
        std::vector<unsigned short> raw(4 * kWidth);
        for (int x = 0; x < kWidth; ++x) {
            raw[2 * x] = 600;                   // s00
            raw[2 * x + 1] = 300;               // s01
            raw[2 * kWidth + 2 * x] = 300;      // s10
            raw[2 * kWidth + 2 * x + 1] = 200;  // s11
        }
        const unsigned short want = b.atRange ? static_cast<unsigned short>(kRange) : 0;
        std::vector<unsigned short> ref(kWidth, 0xBEEF), got(kWidth, 0xBEEF);
        zebapi::detail::SingleFrameDepthReference(f, raw.data(), ref.data());
        zebapi::detail::SingleFrameDepth(f, raw.data(), got.data(), Path());
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_EQ(ref[x], want) << b.name << ", reference, pixel " << x;
            EXPECT_EQ(got[x], want) << b.name << ", pixel " << x;
        }
    }
}

// Dual frequency (100 and 80 MHz, ranges 1499 and 1874 mm): both corrected
// distances are the ones the frame reports as the last ones reached, and a
// point at 1499 mm, where frequency 1's distance is exactly R1 and frequency
// 2's is 1499, unwraps to a depth of 1499 mm only while R1 stays R1.
TEST_P(WrapBoundaries, DualFrequencyDistancesAreZeroOrTheRange) {
    constexpr float kRange1 = 1499.0f, kRange2 = 1874.0f;
    constexpr int kHeight = 3;  // rows 0 and 1 are never computed
    constexpr int kPixels = kWidth * kHeight;
    const std::vector<float> wiggling(zebapi::kWigglingTableSize, 0.0f);
    const std::vector<float> rayCos(kPixels, 1.0f);
    // Every plane's block: Ip - In and Qp - Qn of the first plane minus the
    // second give I = 600, Q = 0; each plane's own amplitude is above 1.
    const std::size_t plane = 4 * kWidth * kHeight;
    std::vector<unsigned short> raw(4 * plane);
    for (int pair = 0; pair < 2; ++pair) {
        unsigned short* first = raw.data() + 2 * pair * plane;
        unsigned short* second = first + plane;
        for (int y = 0; y < 2 * kHeight; y += 2)
            for (int x = 0; x < 2 * kWidth; x += 2) {
                const std::size_t s00 = static_cast<std::size_t>(y) * 2 * kWidth + x;
                const std::size_t s10 = s00 + 2 * kWidth;
                // Roles without flipping: Ip = s00, Qp = s10, In = s11, Qn = s01.
                first[s00] = 900, first[s10] = 400, first[s10 + 1] = 100, first[s00 + 1] = 400;
                second[s00] = 500, second[s10] = 400, second[s10 + 1] = 300, second[s00 + 1] = 400;
            }
    }
    for (const Boundary& b : kBoundaries) {
        const std::vector<float> fppn1(kPixels, b.fppnRanges * kRange1 + b.fppnMm);
        const std::vector<float> fppn2(kPixels, 1499.0f);  // frequency 2 at 1499 mm
        zebapi::detail::TagFrame f;
        f.width = kWidth;
        f.height = kHeight;
        f.fr1 = {kRange1, b.offsetRanges * kRange1 + b.offsetMm, kRange1 / 6.2831855f, wiggling.data()};
        f.fr2 = {kRange2, 0.0f, kRange2 / 6.2831855f, wiggling.data()};
        f.wigScale = 0.05f;
        f.threshold = 1.0f;
        f.uw = {5.0f, 4.0f, 7495, 7495.0f, 1499, 1874, 1.0f / kRange1, 1.0f / kRange2};
        f.fppn1 = fppn1.data();
        f.fppn2 = fppn2.data();
        f.rayCos = rayCos.data();
        f.tablePixels = kPixels;
        const float wantD1 = b.atRange ? kRange1 : 0.0f;
        const unsigned short wantDepth = b.atRange ? 1499 : 0;
        std::vector<unsigned short> ref(kPixels, 0xBEEF), got(kPixels, 0xBEEF);
        zebapi::detail::LastDistances refLast{-1.0f, -1.0f}, last{-1.0f, -1.0f};
        zebapi::detail::TagFrameDepthReference(f, raw.data(), ref.data(), refLast);
        zebapi::detail::TagFrameDepth(f, raw.data(), got.data(), last, Path());
        EXPECT_EQ(Bits(refLast.d1), Bits(wantD1)) << b.name << ", reference";
        EXPECT_EQ(Bits(last.d1), Bits(wantD1)) << b.name;
        EXPECT_EQ(Bits(refLast.d2), Bits(1499.0f)) << b.name << ", reference";
        EXPECT_EQ(Bits(last.d2), Bits(1499.0f)) << b.name;
        for (int i = 2 * kWidth; i < kPixels; ++i) {
            EXPECT_EQ(ref[i], wantDepth) << b.name << ", reference, pixel " << i;
            EXPECT_EQ(got[i], wantDepth) << b.name << ", pixel " << i;
        }
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(WrapBoundaries);

}  // namespace

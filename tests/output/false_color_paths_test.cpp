// The fast false-colour kernel against the per-pixel reference on every kernel
// path: every 16-bit depth value over ranges that are ordinary, inverted,
// degenerate, negative and at the ends of the int range, at lengths that
// leave every remainder of the eight-pixel steps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "output/false_color.h"
#include "support/path_tests.h"

namespace {

using zebapi::detail::KernelPath;

class FalseColorPaths : public zebtest::PathTest {};

TEST_P(FalseColorPaths, EveryValueAndRangeEqualsTheReference) {
    struct Range {
        int min, max;
    };
    const Range ranges[] = {{0, 7500},       {1000, 2000},   {1000, 1000}, {2000, 1000},
                            {-5000, 3},      {0, 0},         {INT_MIN, INT_MAX},
                            {INT_MAX, INT_MIN}, {65535, 65535}, {7, 65534}};
    std::vector<std::uint16_t> all(65536 + 13);  // every value, then a ragged tail
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i * 40503u);
    for (std::size_t i = 0; i < 65536; ++i) all[i] = static_cast<std::uint16_t>(i);
    for (const Range& r : ranges) {
        for (std::size_t count : {all.size(), std::size_t{7}, std::size_t{9}, std::size_t{0}}) {
            std::vector<std::uint8_t> expected(3 * count + 1, 0xA5), actual;
            zebapi::detail::FalseColorReference(all.data(), count, r.min, r.max, expected.data());
            actual.assign(3 * count + 1, 0xA5);  // the byte past the end stays untouched
            zebapi::detail::FalseColor(all.data(), count, r.min, r.max, actual.data(), Path());
            EXPECT_EQ(actual, expected) << r.min << " .. " << r.max << " count " << count;
        }
    }
}

// Both AVX2 pixel loops (single loads, gathers) against what they are for:
// pixel i becomes the three low bytes of table[min(depth[i], top)], for the
// whole steps they report, and nothing beyond those pixels is written.
TEST(FalseColorVectorForms, BothRenderTheTable) {
    if (!zebapi::detail::PathAvailable(KernelPath::kAvx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    std::vector<std::uint16_t> values(65536 + 21);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 40503u + 7);
    using Form = std::size_t (*)(const std::uint16_t*, std::size_t, const std::uint32_t*, int, std::uint8_t*);
    const struct {
        const char* name;
        Form form;
        std::size_t step;
    } forms[] = {{"single loads", zebapi::detail::FalseColorPixelsAvx2, 8},
                 {"gathers", zebapi::detail::FalseColorPixelsGatherAvx2, 16}};
    for (int top : {2, 1000, 7500, 65536}) {
        std::vector<std::uint32_t> table(static_cast<std::size_t>(top) + 1);
        for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<std::uint32_t>(v * 2654435761u);
        for (std::size_t count : {values.size(), std::size_t{15}, std::size_t{16}, std::size_t{33}}) {
            for (const auto& f : forms) {
                std::vector<std::uint8_t> rgb(3 * count, 0xA5);
                const std::size_t done = f.form(values.data(), count, table.data(), top, rgb.data());
                EXPECT_EQ(done, count / f.step * f.step) << f.name;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t c = table[values[i] < top ? values[i] : top];
                    const bool rendered = i < done;
                    for (int b = 0; b < 3; ++b) {
                        const std::uint8_t want = rendered ? static_cast<std::uint8_t>(c >> (8 * b)) : 0xA5;
                        ASSERT_EQ(rgb[3 * i + b], want) << f.name << " top " << top << " pixel " << i << " byte " << b;
                    }
                }
            }
        }
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(FalseColorPaths);

}  // namespace

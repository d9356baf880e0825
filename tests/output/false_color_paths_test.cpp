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

ZEB_INSTANTIATE_ON_EVERY_PATH(FalseColorPaths);

}  // namespace

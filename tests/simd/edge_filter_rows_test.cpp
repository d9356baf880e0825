// EdgeFilter's vector steps at every placement of the image against the
// cache lines: the 32-pixel span of the kAvx512 path aligns its stores to the
// lines and writes the pixels before the first line boundary and the ragged
// end under masks, so every even byte offset and widths around multiples of
// the vector steps must give the per-pixel reference's image, on every
// kernel path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "depth/edge_filter.h"
#include "support/path_tests.h"

namespace {

class EdgeFilterRows : public zebtest::PathTest {};

// Depth around a few levels with jitter on either side of the spread
// thresholds, holes and steps, so that pixels are both kept and dropped.
std::vector<unsigned short> EdgeTestImage(std::size_t n, std::mt19937& rng) {
    std::vector<unsigned short> img(n);
    std::uniform_int_distribution<int> level(0, 6500), jitter(-40, 40), kind(0, 9);
    int base = level(rng);
    for (auto& v : img) {
        const int k = kind(rng);
        if (k == 0) base = level(rng);
        v = static_cast<unsigned short>(k == 1 ? 0 : std::max(0, base + jitter(rng) / (k < 5 ? 1 : 8)));
    }
    return img;
}

TEST_P(EdgeFilterRows, EveryOffsetAndWidthEqualsTheReference) {
    std::mt19937 rng(17);
    constexpr int kRows = 6;
    for (int w : {31, 32, 33, 40, 47, 63, 64, 65, 96, 100, 333, 640}) {
        const std::size_t n = static_cast<std::size_t>(w) * kRows;
        const std::vector<unsigned short> img = EdgeTestImage(n, rng);
        std::vector<unsigned short> want = img;
        zebapi::detail::EdgeFilterReference(want.data(), w, kRows);
        // A 64-byte aligned block with room for every offset.
        std::vector<unsigned short> block(n + 64);
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block.data());
        const std::size_t toLine = (64 - base % 64) % 64 / sizeof(unsigned short);
        for (std::size_t offset = 0; offset < 32; ++offset) {
            unsigned short* got = block.data() + toLine + offset;
            std::memcpy(got, img.data(), n * sizeof(unsigned short));
            zebapi::detail::EdgeFilter(got, w, kRows, Path());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(got[i], want[i]) << "width " << w << ", " << 2 * offset << " bytes past a line, pixel " << i;
            }
        }
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(EdgeFilterRows);

}  // namespace

// Edge removal by mean absolute difference, spike flattening and speckle
// removal on the instance's frame size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

using Image = std::vector<unsigned short>;

// A private instance whose frame size the test chooses.
class CleanupTest : public ::testing::Test {
protected:
    void SetSize(int width, int height) {
        impl.m_width = width;
        impl.m_height = height;
    }
    zebapi::ReconstructionImpl impl;
};

// Random depths with about a quarter of the pixels 0.
Image RandomDepth(int width, int height, unsigned seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(lo, hi);
    std::uniform_int_distribution<int> hole(0, 3);
    Image img(static_cast<std::size_t>(width) * height);
    for (auto& v : img) v = hole(rng) == 0 ? 0 : static_cast<unsigned short>(value(rng));
    return img;
}

// ---- EdgeFilterMad --------------------------------------------------------

// Direct form: every pixel's neighbourhood sum and count taken from the input.
Image EdgeMadDirect(const Image& in, int width, int height, int ratio) {
    Image out = in;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int d = in[y * width + x];
            if (d == 0) continue;
            std::uint16_t sum = 0;
            int count = 0;
            for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
                for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
                    const int q = in[ny * width + nx];
                    if (q == 0) continue;
                    sum = static_cast<std::uint16_t>(sum + std::abs(d - q));
                    ++count;
                }
            }
            const int mean = sum / count;
            if (mean > d * ratio / 500) out[y * width + x] = 0;
        }
    }
    return out;
}

TEST_F(CleanupTest, EdgeMadMatchesDirectNeighbourhoodTest) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 3}, {17, 11}, {64, 48}};
    unsigned seed = 1;
    for (const auto& s : sizes) {
        // Depths close together so that both outcomes occur.
        Image img = RandomDepth(s[0], s[1], seed++, 1000, 1080);
        const Image expected = EdgeMadDirect(img, s[0], s[1], 15);
        SetSize(s[0], s[1]);
        impl.EdgeFilterMad(img.data());
        EXPECT_EQ(img, expected) << s[0] << " x " << s[1];
    }
}

TEST_F(CleanupTest, EdgeMadWorkedExamples) {
    // 1000 beside 1100 with nothing else valid: mean 50 > 30 and 50 > 33.
    SetSize(3, 3);
    Image pair = {0, 0, 0, 0, 1000, 1100, 0, 0, 0};
    impl.EdgeFilterMad(pair.data());
    EXPECT_EQ(pair, Image(9, 0));

    // 1000 inside eight 1010s: mean 80 / 9 = 8 <= 30, survives.
    Image ring(9, 1010);
    ring[4] = 1000;
    impl.EdgeFilterMad(ring.data());
    EXPECT_EQ(ring[4], 1000);

    // An isolated pixel has mean 0 and survives.
    Image lone(9, 0);
    lone[4] = 4321;
    impl.EdgeFilterMad(lone.data());
    EXPECT_EQ(lone[4], 4321);
}

TEST_F(CleanupTest, EdgeMadSumWrapsAtSixteenBits) {
    // Eight differences of 8200 sum to 65600, held as 64: mean 64 / 9 = 7 is
    // under the limit 30000 * 15 / 500 = 900, so the centre survives.
    SetSize(3, 3);
    Image img(9, 38200);
    img[4] = 30000;
    impl.EdgeFilterMad(img.data());
    EXPECT_EQ(img[4], 30000);
}

// ---- OkadaFilter -----------------------------------------------------------

// Each pass reads a copy of the image as it stood before the pass.
Image OkadaDirect(const Image& in, int width, int height) {
    auto rule = [](int l, int m, int r) -> unsigned short {
        if (l == 0 || m == 0 || r == 0) return static_cast<unsigned short>(m);
        const int a = static_cast<std::int16_t>(m - l);
        const int b = static_cast<std::int16_t>(m - r);
        if (a * b <= 0) return static_cast<unsigned short>(m);
        return static_cast<unsigned short>((2 * m - a - b) / 2);
    };
    Image rows = in;
    for (int y = 0; y < height; ++y)
        for (int x = 1; x + 1 < width; ++x)
            rows[y * width + x] = rule(in[y * width + x - 1], in[y * width + x], in[y * width + x + 1]);
    Image cols = rows;
    for (int x = 0; x < width; ++x)
        for (int y = 1; y + 1 < height; ++y)
            cols[y * width + x] =
                rule(rows[(y - 1) * width + x], rows[y * width + x], rows[(y + 1) * width + x]);
    return cols;
}

struct LineCase {
    Image in;
    Image out;
};

TEST_F(CleanupTest, OkadaSingleLines) {
    const LineCase cases[] = {
        {{100, 200, 100}, {100, 100, 100}},
        {{100, 200, 101}, {100, 100, 101}},
        {{100, 50, 103}, {100, 101, 103}},
        {{100, 150, 200}, {100, 150, 200}},  // monotone
        {{100, 100, 50}, {100, 100, 50}},    // plateau
        {{100, 200, 0}, {100, 200, 0}},      // R invalid
        {{100, 300, 100, 300, 100}, {100, 100, 300, 100, 100}},
        // M - L = 39900 is -25636 as a signed 16-bit difference, so the
        // differences have opposite signs and nothing changes.
        {{100, 40000, 30000}, {100, 40000, 30000}},
        {{7, 9}, {7, 9}},
        {{5}, {5}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.in.size());
        // As one row, and as one column.
        Image row = c.in;
        SetSize(n, 1);
        impl.OkadaFilter(row.data());
        EXPECT_EQ(row, c.out);
        Image col = c.in;
        SetSize(1, n);
        impl.OkadaFilter(col.data());
        EXPECT_EQ(col, c.out);
    }
}

TEST_F(CleanupTest, OkadaRowPassThenColumnPass) {
    // Row pass turns the middle row into 100 100 100 (the 300 is a spike);
    // the column pass then sees 500 / 100 / 500 in every column.
    SetSize(3, 3);
    Image img = {500, 500, 500,  //
                 100, 300, 100,  //
                 500, 500, 500};
    impl.OkadaFilter(img.data());
    EXPECT_EQ(img, Image(9, 500));

    const int sizes[][2] = {{2, 5}, {5, 2}, {9, 7}, {40, 30}};
    unsigned seed = 20;
    for (const auto& s : sizes) {
        Image random = RandomDepth(s[0], s[1], seed++, 500, 900);
        const Image want = OkadaDirect(random, s[0], s[1]);
        SetSize(s[0], s[1]);
        impl.OkadaFilter(random.data());
        EXPECT_EQ(random, want) << s[0] << " x " << s[1];
    }
}

// ---- SpeckleFilter ----------------------------------------------------------

// Region sizes by breadth-first flood fill; regions of at most maxSize go to 0.
Image SpeckleDirect(const Image& in, int width, int height, int maxSize, int maxDiff) {
    Image out = in;
    std::vector<int> region(in.size(), -1);
    std::vector<std::size_t> members;
    int next = 0;
    for (std::size_t s = 0; s < in.size(); ++s) {
        if (in[s] == 0 || region[s] >= 0) continue;
        members.assign(1, s);
        region[s] = next;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const std::size_t p = members[k];
            const int px = static_cast<int>(p % width);
            const int py = static_cast<int>(p / width);
            const int nb[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
            for (const auto& n : nb) {
                if (n[0] < 0 || n[0] >= width || n[1] < 0 || n[1] >= height) continue;
                const std::size_t q = static_cast<std::size_t>(n[1]) * width + n[0];
                if (in[q] == 0 || region[q] >= 0) continue;
                if (std::abs(int(in[q]) - int(in[p])) > maxDiff) continue;
                region[q] = next;
                members.push_back(q);
            }
        }
        if (static_cast<int>(members.size()) <= maxSize)
            for (std::size_t p : members) out[p] = 0;
        ++next;
    }
    return out;
}

struct SpeckleCase {
    const char* name;
    int width, height;
    Image in;
    int maxSize, maxDiff;
    Image out;
};

TEST_F(CleanupTest, SpeckleSizeAndDifferenceLimits) {
    const SpeckleCase cases[] = {
        {"island of 3 erased", 5, 1, {0, 500, 505, 510, 0}, 3, 10, {0, 0, 0, 0, 0}},
        {"island of 4 kept", 6, 1, {0, 500, 505, 510, 515, 0}, 3, 10, {0, 500, 505, 510, 515, 0}},
        // A linked pair is one region of 2, larger than 1; unlinked, each
        // pixel is a region of 1.
        {"difference 10 links", 2, 1, {500, 510}, 1, 10, {500, 510}},
        {"difference 10 links, vertically", 1, 2, {510, 500}, 1, 10, {510, 500}},
        {"difference 11 does not", 2, 1, {500, 511}, 1, 10, {0, 0}},
        {"difference 11 does not, vertically", 1, 2, {511, 500}, 1, 10, {0, 0}},
        {"difference 11 does not (size 1 only)", 3, 1, {500, 511, 511}, 1, 10, {0, 511, 511}},
        {"size 0 erases nothing", 3, 1, {9, 0, 9}, 0, 10, {9, 0, 9}},
        {"negative difference links nothing", 3, 1, {9, 9, 9}, 1, -1, {0, 0, 0}},
        // An L-shaped region reached through the row below.
        {"4-connected L", 3, 3, {100, 0, 0, 100, 0, 0, 100, 100, 100}, 4, 0,
         {100, 0, 0, 100, 0, 0, 100, 100, 100}},
        {"diagonal is not linked", 2, 2, {100, 0, 0, 100}, 1, 100, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Image img = c.in;
        SetSize(c.width, c.height);
        impl.SpeckleFilter(img.data(), c.maxSize, c.maxDiff);
        EXPECT_EQ(img, c.out) << c.name;
    }
}

TEST_F(CleanupTest, SpeckleMatchesFloodFill) {
    const int sizes[][2] = {{1, 9}, {9, 1}, {13, 7}, {64, 48}};
    unsigned seed = 40;
    for (const auto& s : sizes) {
        for (int maxSize : {1, 3, 12}) {
            // Coarse depth steps give many small and a few large regions.
            Image img = RandomDepth(s[0], s[1], seed++, 1, 4);
            for (auto& v : img) v = static_cast<unsigned short>(v * 20);
            const Image want = SpeckleDirect(img, s[0], s[1], maxSize, 20);
            SetSize(s[0], s[1]);
            impl.SpeckleFilter(img.data(), maxSize, 20);
            EXPECT_EQ(img, want) << s[0] << " x " << s[1] << " max " << maxSize;
        }
    }
}

TEST_F(CleanupTest, SpeckleBeyondSixteenBitColumns) {
    // Columns past 65535 must not fold onto column 0 when regions grow.
    const int width = 70000;
    const int height = 2;
    Image img(static_cast<std::size_t>(width) * height, 0);
    // A region of 3 straddling column 65536, one of 5 at its left, and a
    // lone pixel at column 0 of the second row.
    for (int x = 65535; x < 65538; ++x) img[x] = 700;
    for (int x = 65530; x < 65535; ++x) img[width + x] = 300;
    img[width] = 700;
    const Image want = SpeckleDirect(img, width, height, 3, 5);
    SetSize(width, height);
    impl.SpeckleFilter(img.data(), 3, 5);
    EXPECT_EQ(img, want);
    EXPECT_EQ(img[65536], 0);
    EXPECT_EQ(img[width + 65532], 300);
}

// ---- shared: sizes --------------------------------------------------------

TEST_F(CleanupTest, NoFrameSizeLeavesImageUntouched) {
    for (const auto& s : {std::pair<int, int>{0, 0}, {0, 5}, {5, 0}}) {
        Image img = {1000, 0, 1000, 1000};
        const Image before = img;
        SetSize(s.first, s.second);
        impl.EdgeFilterMad(img.data());
        impl.OkadaFilter(img.data());
        impl.SpeckleFilter(img.data(), 100, 10);
        EXPECT_EQ(img, before);
    }
}

TEST_F(CleanupTest, BadFrameSizeThrowsBeforeWriting) {
    const std::pair<int, int> bad[] = {{-1, 4}, {4, -1}, {1 << 16, 1 << 16}};
    for (const auto& s : bad) {
        Image img = {1000, 0, 1000, 1000};
        const Image before = img;
        SetSize(s.first, s.second);
        EXPECT_THROW(impl.EdgeFilterMad(img.data()), std::bad_array_new_length);
        EXPECT_THROW(impl.SpeckleFilter(img.data(), 3, 10), std::bad_array_new_length);
        EXPECT_EQ(img, before);
    }
    // Spike flattening allocates nothing; a negative size simply does nothing.
    Image img = {100, 200, 100};
    SetSize(-3, 1);
    impl.OkadaFilter(img.data());
    EXPECT_EQ(img, (Image{100, 200, 100}));
}

}  // namespace

// The infrared image: the block-mean formula, its clamp, the vectorised kernel
// against the scalar one on every width, and sizes that must write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <random>
#include <vector>

#include "depth/infrared.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::detail::InfraredReference;
using zebapi::detail::Infrared;

constexpr unsigned short kGuard = 0xBEEF;  // never a valid infrared value

struct Block {
    unsigned short s00, s01, s10, s11;
    unsigned short expected;  // min(255, sum >> 2), worked by hand
};

const Block kBlocks[] = {
    {1023, 1023, 1023, 1023, 255},      // mean 1023 clamps
    {0, 1, 1, 1, 0},                    // 3 >> 2 = 0
    {255, 255, 255, 255, 255},          // mean exactly 255
    {256, 256, 256, 256, 255},          // mean 256 clamps
    {254, 254, 254, 257, 254},          // 1019 >> 2 = 254
    {0, 0, 0, 1020, 255},               // 1020 >> 2 = 255 from one sample
    {0, 0, 0, 1019, 254},               // 1019 >> 2 = 254
    {65535, 65535, 65535, 65535, 255},  // full-scale samples do not wrap
    {65535, 0, 0, 0, 255},
    {100, 200, 300, 400, 250},          // 1000 >> 2
    {7, 0, 0, 0, 1},
    {6, 0, 0, 0, 1},
    {5, 0, 0, 0, 1},
    {3, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},
    {1, 2, 3, 4, 2},                    // 10 >> 2
    {0, 0, 500, 500, 250},              // bottom row only
    {500, 500, 0, 0, 250},              // top row only
    {0, 1000, 0, 0, 250},               // odd column only
};
constexpr int kBlockCount = sizeof kBlocks / sizeof kBlocks[0];

// Raw plane of width x height depth pixels whose block i is kBlocks[(i + shift) % count].
std::vector<unsigned short> PlaneOfBlocks(int width, int height, int shift) {
    std::vector<unsigned short> raw(std::size_t(4) * width * height);
    const int rawWidth = 2 * width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Block& b = kBlocks[(y * width + x + shift) % kBlockCount];
            raw[(2 * y) * rawWidth + 2 * x] = b.s00;
            raw[(2 * y) * rawWidth + 2 * x + 1] = b.s01;
            raw[(2 * y + 1) * rawWidth + 2 * x] = b.s10;
            raw[(2 * y + 1) * rawWidth + 2 * x + 1] = b.s11;
        }
    }
    return raw;
}

// Each known block lands in every position of a vector step and of the tail.
TEST(Infrared, KnownBlocksGiveTheirMeanAtEveryPosition) {
    zebapi::Reconstruction* instance = zebapi::Reconstruction::CreateInstance();
    for (int width : {1, 7, 8, 9, 19, 24}) {
        for (int shift = 0; shift < kBlockCount; ++shift) {
            const int height = 3;
            const std::vector<unsigned short> raw = PlaneOfBlocks(width, height, shift);
            std::vector<unsigned short> ir(std::size_t(width) * height, kGuard);
            EXPECT_EQ(instance->GetIR(raw.data(), ir.data(), width, height), 0);
            for (int i = 0; i < width * height; ++i) {
                ASSERT_EQ(ir[i], kBlocks[(i + shift) % kBlockCount].expected)
                    << "width " << width << " shift " << shift << " pixel " << i;
            }
        }
    }
}

// Each pixel reads only its own block: a single bright block lights one pixel.
TEST(Infrared, BlockMapsToItsOwnPixel) {
    const int width = 13, height = 5;
    for (int target = 0; target < width * height; ++target) {
        std::vector<unsigned short> raw(std::size_t(4) * width * height, 0);
        const int ty = target / width, tx = target % width;
        raw[(2 * ty + 1) * (2 * width) + 2 * tx + 1] = 400;  // s11 of the target block
        std::vector<unsigned short> ir(std::size_t(width) * height, kGuard);
        Infrared(raw.data(), ir.data(), width, height);
        for (int i = 0; i < width * height; ++i)
            ASSERT_EQ(ir[i], i == target ? 100 : 0) << "target " << target << " pixel " << i;
    }
}

// Vectorised and scalar kernels agree on every width 1..40 and several odd
// heights, and neither writes past the W x H image.
TEST(Infrared, SimdMatchesScalarOnEveryWidth) {
    std::mt19937 rng(20240501u);
    std::uniform_int_distribution<int> full(0, 65535);
    std::uniform_int_distribution<int> nearClamp(200, 320);  // means straddle 255
    std::bernoulli_distribution pickFull(0.3);
    zebapi::Reconstruction* instance = zebapi::Reconstruction::CreateInstance();
    for (int height : {1, 3, 5, 7}) {
        for (int width = 1; width <= 40; ++width) {
            const std::size_t pixels = std::size_t(width) * height;
            std::vector<unsigned short> raw(4 * pixels);
            for (auto& s : raw) s = static_cast<unsigned short>(pickFull(rng) ? full(rng) : nearClamp(rng));
            std::vector<unsigned short> reference(pixels + 8, kGuard);
            std::vector<unsigned short> fast(pixels + 8, kGuard);
            std::vector<unsigned short> viaInstance(pixels + 8, kGuard);
            InfraredReference(raw.data(), reference.data(), width, height);
            Infrared(raw.data(), fast.data(), width, height);
            instance->GetIR(raw.data(), viaInstance.data(), width, height);
            for (std::size_t i = 0; i < pixels + 8; ++i) {
                ASSERT_EQ(fast[i], reference[i]) << width << "x" << height << " at " << i;
                ASSERT_EQ(viaInstance[i], reference[i]) << width << "x" << height << " at " << i;
            }
            // The reference itself against the formula, worked here independently.
            for (std::size_t i = 0; i < pixels; ++i) {
                const std::size_t y = i / width, x = i % width, rw = 2 * std::size_t(width);
                const unsigned sum = unsigned(raw[2 * y * rw + 2 * x]) + raw[2 * y * rw + 2 * x + 1] +
                                     raw[(2 * y + 1) * rw + 2 * x] + raw[(2 * y + 1) * rw + 2 * x + 1];
                ASSERT_EQ(reference[i], std::min(255u, sum >> 2));
            }
            for (std::size_t i = pixels; i < pixels + 8; ++i) ASSERT_EQ(reference[i], kGuard);
        }
    }
}

struct EmptySize {
    int width;
    int height;
};

class InfraredEmpty : public ::testing::TestWithParam<EmptySize> {};

// A size of zero or less in either direction writes nothing and returns 0.
TEST_P(InfraredEmpty, WritesNothing) {
    const EmptySize size = GetParam();
    std::vector<unsigned short> raw(64, 1000);
    std::vector<unsigned short> ir(16, kGuard);
    zebapi::Reconstruction* instance = zebapi::Reconstruction::CreateInstance();
    EXPECT_EQ(instance->GetIR(raw.data(), ir.data(), size.width, size.height), 0);
    InfraredReference(raw.data(), ir.data(), size.width, size.height);
    for (unsigned short v : ir) EXPECT_EQ(v, kGuard);
    // No samples are read either: null buffers are never touched.
    EXPECT_EQ(instance->GetIR(nullptr, nullptr, size.width, size.height), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InfraredEmpty,
                         ::testing::Values(EmptySize{0, 0}, EmptySize{0, 4}, EmptySize{4, 0},
                                           EmptySize{-1, 4}, EmptySize{4, -1},
                                           EmptySize{-8, -8}, EmptySize{INT_MIN, 2},
                                           EmptySize{2, INT_MIN}, EmptySize{16, 0}));

}  // namespace

// False-colour rendering kernels: the straightforward per-pixel reference and
// the fast form (a table of the colour of every scale step, eight pixels at a
// time on the AVX2 path), equal byte for byte on every input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// rgb[3 i .. 3 i + 2] = colour of depth[i] over the range minDistance ..
// maxDistance, for i < count.
void FalseColorReference(const std::uint16_t* depth, std::size_t count, int minDistance,
                         int maxDistance, std::uint8_t* rgb);
void FalseColor(const std::uint16_t* depth, std::size_t count, int minDistance, int maxDistance,
                std::uint8_t* rgb, KernelPath path = ActivePath());

// Colours packed as red | green << 8 | blue << 16: entry k + 1 for scale step
// k = -1 .. 1021, then no depth, then saturated.
constexpr int kFalseColorSteps = 1021;
constexpr int kFalseColorNoDepthEntry = kFalseColorSteps + 2;
constexpr int kFalseColorSaturatedEntry = kFalseColorSteps + 3;
constexpr int kFalseColorEntries = kFalseColorSteps + 4;
const std::uint32_t* FalseColorTable();

// AVX2 part (false_color_avx2.cpp): whole steps of eight pixels; returns how
// many pixels it rendered.
std::size_t FalseColorAvx2(const std::uint16_t* depth, std::size_t count, int minDistance,
                           int maxDistance, std::uint8_t* rgb);

}  // namespace detail
}  // namespace zebapi

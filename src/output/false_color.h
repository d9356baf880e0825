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

// A call with at least `top` pixels renders through a table of the colour of
// every depth value v < top, top = maxDistance clamped to 2 .. 65536; every
// value from top on has the far colour (it is at or beyond the range's end).
constexpr int kFirstScaledValue = 2;  // 0 is no depth, 1 saturated
constexpr int kDepthValues = 65536;
int FalseColorTableTop(int maxDistance);

// AVX2 parts (false_color_avx2.cpp). Table entries for values v0 .. top - 1
// in steps of four; returns the first value not done.
int FalseColorValuesAvx2(int v0, int top, int minDistance, int maxDistance, std::uint32_t* table);
// Whole steps of eight pixels through the value table; returns how many
// pixels it rendered.
std::size_t FalseColorPixelsAvx2(const std::uint16_t* depth, std::size_t count, const std::uint32_t* table,
                                 int top, std::uint8_t* rgb);
// The same in whole steps of sixteen pixels, the colours fetched by gathers.
std::size_t FalseColorPixelsGatherAvx2(const std::uint16_t* depth, std::size_t count,
                                       const std::uint32_t* table, int top, std::uint8_t* rgb);
// Whether the gathering form is the faster one on this core: measured once,
// at the first call, on a small table and image (gathers are microcoded and
// slow on some cores, a few cycles per eight lanes on others).
bool FalseColorGatherFaster();

}  // namespace detail
}  // namespace zebapi

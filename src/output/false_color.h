// False-colour rendering kernels: the straightforward per-pixel reference and
// the fast forms (the colour computed from the value in integer arithmetic
// where the range allows it, else a table of the colour of every depth
// value), equal byte for byte on every input.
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
// The colour computed from the depth value itself, with no table, over the
// ranges where integer arithmetic gives the scale step exactly:
// 0 <= minDistance, 1022 <= D = maxDistance - minDistance, maxDistance <=
// 65535 and D not a multiple of 1021.
//
// For minDistance < v < maxDistance the step is trunc(fl(fl(a / D) * 1021))
// with a = v - minDistance. The two roundings move the exact quotient
// x = 1021 a / D by at most 1021 * 2^-52 < 2.3e-13. Where x is no integer it
// lies at least 1 / D >= 1 / 65535 from both integers around it, so the
// truncation gives floor(x). 1021 is prime, so with D no multiple of it x is
// an integer only for a = 0 and a = D, where both roundings are exact. The
// step is therefore floor(1021 a / D) = (a * M) >> 32 with
// M = ceil(1021 * 2^32 / D): a * M / 2^32 exceeds x by less than
// D / 2^32 < 1 / D, never enough to reach the next integer, and M < 2^32
// because D > 1021. A value at or below minDistance has step 0 and one at or
// beyond maxDistance the far colour, as a = 0 and a = D (step 1021) give.
// The step's colour is then a few minima: red = min(k + 127, 638 - k),
// green = min(k - 128, 893 - k), blue = k - 383 (128 beyond step 893), each
// clamped to 0 .. 255.
struct FalseColorDivisor {
    std::uint16_t high, low;  // M = high * 2^16 + low
};
bool FalseColorArithmeticRange(int minDistance, int maxDistance, FalseColorDivisor* divisor);
// Whole steps of thirty-two pixels (AVX2, and AVX-512 with the byte permutes
// of VBMI); each returns how many pixels it rendered.
std::size_t FalseColorArithmeticAvx2(const std::uint16_t* depth, std::size_t count, int minDistance,
                                     int maxDistance, FalseColorDivisor divisor, std::uint8_t* rgb);
std::size_t FalseColorArithmeticAvx512(const std::uint16_t* depth, std::size_t count, int minDistance,
                                       int maxDistance, FalseColorDivisor divisor, std::uint8_t* rgb);
// The arithmetic leaves the depth image's stream the only cost, and with
// the hardware prefetcher alone a frame from DRAM took twice its time from
// the cache (Zen 5: 62 us against 28 us for 640 x 480); both forms fetch
// the depth values this far ahead (a prefetch past the end does not fault).
constexpr int kFalseColorPrefetchBytes = 8192;
// Whether the CPU has the AVX-512 byte permutes (VBMI) the second one needs.
bool CpuHasAvx512Vbmi();

// Whether the gathering form is the faster one on this core: measured once,
// at the first call, on a small table and image (gathers are microcoded and
// slow on some cores, a few cycles per eight lanes on others).
bool FalseColorGatherFaster();

}  // namespace detail
}  // namespace zebapi

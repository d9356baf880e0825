// Colour kernels that only the tests and benchmarks use: the whole-frame NV12
// conversion and the remap gather from a BGR image, each with its per-pixel
// reference. They compare the library's fused colour undistortion against
// OpenCV's two-step form, and time the steps of that form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"

namespace zebtest {

using zebapi::detail::KernelPath;

// Converts a width x height NV12 frame (rows of width bytes: height luma rows
// then height / 2 chroma rows) into width x height x 3 BGR bytes, equal to
// cv::cvtColor(COLOR_YUV2BGR_NV12). Width and height must be even and
// positive (as OpenCV requires); otherwise nothing is written. The AVX2 path
// runs the library's row-pair kernel, the baseline path cv::cvtColor itself.
void Nv12ToBgr(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr,
               KernelPath path = zebapi::detail::ActivePath());
void Nv12ToBgrReference(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr);

// dst[i] = pixel table[i] of a srcWidth x srcHeight image of 3 bytes per
// pixel (entries as the library's remap table holds them), or (0, 0, 0) for
// the border marker and for any entry outside that size; count destination
// pixels. Equal to cv::remap(INTER_NEAREST, BORDER_CONSTANT, 0) through the
// maps the table was built from.
void RemapGatherBgr(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                    std::size_t count, std::uint8_t* dst, KernelPath path = zebapi::detail::ActivePath());
void RemapGatherBgrReference(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                             std::size_t count, std::uint8_t* dst);

// The AVX2 gather (color_kernels_avx2.cpp): 32-bit index arithmetic, sizes
// up to 32767 and at least two pixels.
void RemapGatherBgrAvx2(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                        std::size_t count, std::uint8_t* dst);

}  // namespace zebtest

// The whole-frame NV12 conversion, which only the tests and benchmarks use,
// with its per-pixel reference: it checks the colour undistortion's NV12
// arithmetic against cv::cvtColor on whole frames and times the two-step
// form (conversion, then remap gather) against the fused one.
#pragma once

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

}  // namespace zebtest

// Exact 3 x 3 and 5 x 5 medians of 16-bit single-channel images, equal to
// cv::medianBlur with aperture 3 and 5 (borders replicate the edge pixels).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// dst = median over the aperture x aperture window (aperture 3 or 5; any
// other value does nothing). Strides are in elements and at least width.
// dst may be src (same stride) for an in-place filter; otherwise the images
// must not overlap. A width or height of 0 or less does nothing.
void MedianBlurU16(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
                   std::ptrdiff_t dstStride, int width, int height, int aperture,
                   KernelPath path = ActivePath());

// Straightforward per-pixel reference: gather the window with clamped
// coordinates and take its middle element.
void MedianBlurU16Reference(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
                            std::ptrdiff_t dstStride, int width, int height, int aperture);

// Row kernels of the AVX2 path (median_avx2.cpp); width >= 16.
void MedianRow3Avx2(const std::uint16_t* const* rows, std::uint16_t* const* sorted,
                    std::uint16_t* dst, int width);
void MedianRow5Avx2(const std::uint16_t* const* rows, std::uint16_t* const* sorted,
                    std::uint16_t* dst, int width);

void MedianRowPair5Avx2(const std::uint16_t* const* rows, std::uint16_t* const* sorted, std::uint16_t* dst0,
                        std::uint16_t* dst1, int width);

}  // namespace detail
}  // namespace zebapi

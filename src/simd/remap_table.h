// Nearest-neighbour remap through a table of source coordinates computed
// once from two CV_32FC1 maps, equal to cv::remap(INTER_NEAREST,
// BORDER_CONSTANT, 0): each map coordinate is rounded half to even, as
// OpenCV's conversion to 16-bit integers does (saturating; NaN and values
// beyond the int range become -32768), and a destination pixel whose rounded
// coordinates fall outside the source image gets 0 in every channel. The
// gathers can convert NV12 on the fly, so only sampled pixels are converted.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// Table entry: source row in the high 16 bits, column in the low 16 bits,
// or kRemapOutside for a pixel of the constant border.
constexpr std::uint32_t kRemapOutside = 0xFFFFFFFFu;

// A map coordinate as OpenCV's remap uses it: cvRound (half to even; NaN and
// values outside the int range give INT_MIN) saturated to a 16-bit integer.
inline int RemapCoordinate(float v) {
    int r;
    if (v >= -2147483648.0f && v < 2147483648.0f) r = static_cast<int>(std::nearbyint(v));
    else r = -2147483647 - 1;
    return r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
}

// table[i] for the count destination pixels whose map coordinates are
// mapX[i], mapY[i], for a source image of srcWidth x srcHeight pixels
// (each at most 32767, as cv::remap requires; a larger size marks every pixel
// outside).
void BuildNearestRemapTable(const float* mapX, const float* mapY, std::size_t count, int srcWidth,
                            int srcHeight, std::uint32_t* table);

// dst[i] = pixel table[i] of a srcWidth x srcHeight image of 3 bytes per
// pixel, or (0, 0, 0) for kRemapOutside and for any entry outside that size
// (so a table built for another size can never read outside the image);
// count destination pixels.
void RemapGatherBgr(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table, std::size_t count,
                    std::uint8_t* dst, KernelPath path = ActivePath());

// The same gather from an NV12 frame of srcWidth x srcHeight (both even),
// (entries outside the frame give 0), converting each sampled pixel to BGR exactly as cv::cvtColor
// (COLOR_YUV2BGR_NV12) does: equal to that conversion followed by the remap.
// With gathers as slow as on current AMD cores, Nv12ToBgr into a reused image
// followed by RemapGatherBgr is faster on both paths; this form saves the
// intermediate image.
void RemapGatherNv12ToBgr(const std::uint8_t* nv12, int srcWidth, int srcHeight, const std::uint32_t* table,
                          std::size_t count, std::uint8_t* dst, KernelPath path = ActivePath());

void RemapGatherBgrAvx2(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                        std::size_t count, std::uint8_t* dst);
void RemapGatherNv12ToBgrAvx2(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                              const std::uint32_t* table, std::size_t count, std::uint8_t* dst);

}  // namespace detail
}  // namespace zebapi

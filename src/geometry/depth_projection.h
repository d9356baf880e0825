// The per-pixel kernel of the depth-to-colour registration: back-projection of
// depth pixels along their rays, the rigid transform into the colour camera,
// the pinhole projection and the hole-filling stamp.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "simd/dispatch.h"
#include "zebreconstruction/reconstruction.h"

namespace zebapi {
namespace detail {

// Depth values up to 9 mm carry no depth; the stamp fills cells still below 10.
constexpr unsigned short kMinProjectedDepth = 10;

struct Pinhole {
    float fx, fy, cx, cy;
};

// Which depth pixels are read and where their rays lie in the maps: pixel
// (r, c) of a width x height image uses map element
// (r * binning) * mapWidth + c * binning.
struct DepthLayout {
    int width;
    int height;
    int binning;
    int mapWidth;
};

// The depth frame the stream and binning imply: 640 x 480, or 320 x 240 for
// binned (m_binning 2) dual-frequency frames; 320 x 240 in the single-frequency
// stream, whose frames are never binned. Every pixel of it has a ray-map entry.
DepthLayout DepthLayoutOf(StreamType stream, int binning);

// Projects every depth pixel of at least 10 mm into `aligned` (CV_16UC1, the
// colour image's size) in raster order. The target cell always takes the
// depth value; the stamp around it fills only cells still below 10. Points
// falling outside `aligned`, or not finite, are dropped. The kernel's
// dispatch point: the AVX2 path computes eight landing cells at a time and
// then writes them one by one in raster order, so every overlap resolves as
// in the reference, bit for bit.
void ProjectDepthToColor(const unsigned short* depth, const DepthLayout& layout, const float* rayX,
                         const float* rayY, const float R[9], const float T[3], const Pinhole& lens,
                         cv::Mat& aligned, KernelPath path = ActivePath());

// The per-pixel reference of the same projection.
void ProjectDepthToColorReference(const unsigned short* depth, const DepthLayout& layout,
                                  const float* rayX, const float* rayY, const float R[9],
                                  const float T[3], const Pinhole& lens, cv::Mat& aligned);

namespace {

// Writes d at (v, u) of a w x h image of `stride` values per row and stamps
// it: the cells around the point (the 3 x 3 block plus three cells two steps
// up and to the left) take d where they hold no depth yet. Points within two
// cells of the image's border are not stamped. Every translation unit has its
// own copy, inlined into its projection loop (the AVX2 one is compiled for
// AVX2 and must not be shared with baseline code).
inline void SplatDepth(unsigned short* aligned, std::size_t stride, int w, int h, int u, int v,
                       unsigned short d) {
    constexpr int kStampReach = 2;
    unsigned short* target = aligned + static_cast<std::size_t>(v) * stride + u;
    *target = d;
    if (u < kStampReach || u > w - 1 - kStampReach || v < kStampReach || v > h - 1 - kStampReach) {
        return;
    }
    const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride);
    // The stamp's cells as offsets from the point.
    const std::ptrdiff_t cells[] = {-1,     -s,     -s - 1,     1,     s - 1,     -s + 1,
                                    s,      s + 1,  -2 * s - 2, -2,    -2 * s};
    for (const std::ptrdiff_t offset : cells) {
        unsigned short& t = target[offset];
        if (t < kMinProjectedDepth) t = d;
    }
}

}  // namespace

// The AVX2 part (depth_projection_avx2.cpp): pixels of one depth row from
// column c0 on, in steps of eight while a whole step fits; returns the first
// column it did not process. binning is 1 or 2; w and h at most 2^24.
int ProjectRowAvx2(const unsigned short* depthRow, int c0, int width, const float* rayRowX,
                   const float* rayRowY, int binning, const float R[9], const float T[3],
                   const Pinhole& lens, unsigned short* aligned, int w, int h);

}  // namespace detail
}  // namespace zebapi

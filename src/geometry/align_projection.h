// The projection maths and the data shared by the per-pixel kernels of the
// occlusion-aware alignment (depth onto colour and colour onto depth):
//   1. ProjectSamples (geometry/align_samples.h): every depth pixel
//      (single-pixel holes filled from a pair of neighbours on one surface)
//      back-projected along its ray, moved into the colour camera and
//      projected onto the target grid;
//   2. SplatFootprints (geometry/align_splat.h): each sample's footprint (its
//      depth pixel's square, shaped by the neighbours on its surface) covered
//      on the target grid, with the value interpolated across it and a depth
//      test per cell; SplatNearest, the nearest depth per coarse cell;
//   3. Visibility (geometry/align_visibility.h): which samples the colour
//      camera sees, for colour onto depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/lens_model.h"
#include "zebreconstruction/align.h"

namespace zebapi {
namespace detail {

// Depth values below this carry no depth (0 none, 1 saturated).
constexpr float kAlignMinDepth = 10.0f;
// Half the side of a footprint in depth pixels: a little more than half a
// pixel so that the footprints of one surface overlap instead of leaving
// cracks where their shapes differ.
constexpr float kFootprintHalf = 0.55f;
// A footprint reaches at most this many target cells from its centre; a
// larger one (a surface seen edge-on) is clipped.
constexpr float kFootprintMaxReach = 8.0f;

// Where the samples land: a pinhole grid, optionally with the colour lens's
// forward distortion applied (the raw colour frame's grid).
struct AlignTarget {
    int width = 0;
    int height = 0;
    bool distort = false;
    LensParams lens{};  // pinhole part always used; distortion if `distort`
};

// Everything ProjectSamples needs, built once per Aligner: the depth
// camera's rays turned into the colour camera's axes, R * (x/z, y/z, 1) per
// ray-map pixel, and the translation.
struct AlignRays {
    int mapWidth = 0;
    int mapHeight = 0;
    std::vector<float> x, y, z;
    float T[3] = {0.0f, 0.0f, 0.0f};
};

// Which pixels of the ray maps a depth frame uses: (r, c) reads map element
// (r * binning) * mapWidth + c * binning.
struct AlignFrame {
    int width = 0;
    int height = 0;
    int binning = 1;
};

// The frame layout a width x height depth image has against ray maps of
// mapWidth x mapHeight, or binning 0 when it does not fit them.
AlignFrame AlignFrameOf(int width, int height, int mapWidth, int mapHeight);

struct StepTolerance {
    float fraction;
    float minimumMm;
};

inline bool SameSurface(float a, float b, const StepTolerance& tol) {
    const float nearer = a < b ? a : b;
    const float allowed = tol.fraction * nearer > tol.minimumMm ? tol.fraction * nearer
                                                                : tol.minimumMm;
    const float step = a > b ? a - b : b - a;
    return step <= allowed;
}

// Colour-camera coordinates of the point at depth d along ray k.
inline void ColorPoint(const AlignRays& rays, std::size_t k, float d, float& xc, float& yc,
                       float& zc) {
    xc = rays.x[k] * d + rays.T[0];
    yc = rays.y[k] * d + rays.T[1];
    zc = rays.z[k] * d + rays.T[2];
}

// Target-grid position of a colour-camera point; false when it is behind the
// camera or the position is not finite.
inline bool ProjectToTarget(const AlignTarget& target, float xc, float yc, float zc, float& u,
                            float& v) {
    if (!(zc > 0.0f)) return false;
    float xn = xc / zc;
    float yn = yc / zc;
    if (target.distort) DistortNormalised(target.lens, xn, yn, xn, yn);
    u = target.lens.fx * xn + target.lens.cx;
    v = target.lens.fy * yn + target.lens.cy;
    const float inf = 3.0e38f;
    return u > -inf && u < inf && v > -inf && v < inf;
}

// The samples of one frame: target position (u, v), the value the footprint
// carries (the colour camera's depth, or the depth camera's by option) and
// the depth used along the ray; value 0 marks a pixel without a sample.
struct AlignSamples {
    int width = 0;
    int height = 0;
    std::vector<float> u, v, value;
};

// Working buffers of one thread's calls, kept between calls so that a frame
// does not pay for fresh pages (a few MB per thread that aligns).
struct AlignScratch {
    AlignSamples samples;
    std::vector<std::uint16_t> nearest, front;
    std::vector<std::uint32_t> source;
    std::vector<std::uint8_t> visible;
};
AlignScratch& ThreadScratch();

// Footprint of a sample with no neighbour on its surface along an axis: the
// target offsets of one depth pixel step along columns (du, dv) and rows.
struct NominalPitch {
    float colU, colV, rowU, rowV;
};
NominalPitch NominalPitchOf(const AlignFrame& frame, const AlignRays& rays,
                            const AlignTarget& target);

}  // namespace detail
}  // namespace zebapi

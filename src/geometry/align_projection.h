// The projection maths and the per-pixel stages of the occlusion-aware
// alignment, shared by depth onto colour and colour onto depth:
//   1. ProjectSamples: every depth pixel (single-pixel holes filled from a
//      pair of neighbours on one surface) back-projected along its ray,
//      moved into the colour camera and projected onto the target grid;
//   2. SplatFootprints: each sample's footprint (its depth pixel's square,
//      shaped by the neighbours on its surface) covered on the target grid,
//      with the value interpolated across it and a depth test per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/lens_model.h"
#include "simd/dispatch.h"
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
    std::vector<std::uint16_t> nearest;
    std::vector<std::uint32_t> source;
    std::vector<std::uint8_t> visible;
};
AlignScratch& ThreadScratch();

// Stage 1, scalar reference. A depth pixel below 10 mm whose left and right
// neighbours (else its upper and lower ones) both have depth on one surface
// takes their mean.
void ProjectSamples(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                    const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                    AlignSamples& samples);
// The same on the given kernel path (rows of unbinned frames eight pixels at
// a time on the AVX2 path), equal to the reference.
void ProjectSamplesFast(const unsigned short* depth, const AlignFrame& frame,
                        const AlignRays& rays, const AlignTarget& target, bool depthCameraValue,
                        const StepTolerance& tol, AlignSamples& samples,
                        KernelPath path = ActivePath());

// The AVX2 form of stage 1 for row r, 0 < r < height - 1, of an unbinned
// frame (align_samples_avx2.cpp): columns from 1 in steps of eight while a
// step ends before the last column, exactly as the reference; returns the
// first column it did not do.
int ProjectRowAvx2(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                   const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                   AlignSamples& samples, int r);

// Footprint of a sample with no neighbour on its surface along an axis: the
// target offsets of one depth pixel step along columns (du, dv) and rows.
struct NominalPitch {
    float colU, colV, rowU, rowV;
};
NominalPitch NominalPitchOf(const AlignFrame& frame, const AlignRays& rays,
                            const AlignTarget& target);

// One sample's footprint on a grid: the cells (x, y) of [x0, x1] x [y0, y1]
// whose position in depth-pixel steps, a = ia du + ib dv along columns and
// b = ja du + jb dv along rows (du = x - uc, dv = y - vc), lies within
// kFootprintHalf on both axes are offered z + a dzA + b dzB, rounded.
struct Footprint {
    float uc, vc;
    float ia, ib, ja, jb;
    float z, dzA, dzB;
    int x0, x1, y0, y1;
};

// The AVX2 cover of one footprint (align_splat_avx2.cpp): two rows of four
// cells at a time, the same arithmetic as the reference. Returns false,
// writing nothing, when a block of four would pass the row's end
// (x1 + 3 >= width) or a pair of rows the grid's last row.
bool FillFootprintAvx2(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
                       int height);

// The footprints of samples (r, c) .. (r, c + 7) (align_splat_avx2.cpp),
// each exactly as the reference works it out; ok[k] tells whether sample
// c + k has one. Needs 1 <= c, c + 8 < the samples' width and 0 < r <
// their height - 1.
void FootprintsOfEightAvx2(const AlignSamples& s, int r, int c, const NominalPitch& pitch,
                           float inv, float shift, const StepTolerance& tol, int width,
                           int height, Footprint f[8], bool ok[8]);

// FillFootprintAvx2 of f[k] for each k with ok[k], in the order 0, 2, 4, 6,
// 1, 3, 5, 7 (footprints two columns apart follow each other); returns the
// bit mask of those it left to the caller.
int FillEightAvx2(const Footprint f[8], const bool ok[8], std::uint16_t* out, std::size_t stride,
                  int width, int height);

// Stage 2, scalar reference: splats every sample onto `out` (width x height
// cells, `stride` values per row, which it clears first), the target
// positions first scaled by 1/scale (scale 1 for the target grid itself, 2
// for a grid of half its resolution). A cell keeps the smallest value any
// footprint gives it, rounded to whole mm (1 .. 65535). Covers four cells of
// a footprint row at a time (eight, over two rows, on the AVX2 path), equal
// to the reference below cell for cell.
void SplatFootprints(const AlignSamples& samples, const NominalPitch& pitch, int scale,
                     const StepTolerance& tol, std::uint16_t* out, int width, int height,
                     std::size_t stride, KernelPath path = ActivePath());
void SplatFootprintsReference(const AlignSamples& samples, const NominalPitch& pitch, int scale,
                              const StepTolerance& tol, std::uint16_t* out, int width,
                              int height, std::size_t stride);

// The nearest value in each cell of `scale` x `scale` target pixels, cell
// (x, y) holding the positions [x scale - 0.5, (x + 1) scale - 0.5) on both
// axes: what an occlusion test compares with, when the cells are at least as
// large as the samples' spacing so that a surface leaves none empty. Clears
// `out` (width x height, row-major) first.
void SplatNearest(const AlignSamples& samples, int scale, std::uint16_t* out, int width,
                  int height);

// Stage 3 of colour onto depth: which samples the colour camera sees and
// where their colour is. A sample is visible when its depth pixel has depth
// of its own, it lands inside the undistorted image (x, y) and, through the
// lens, inside the raw frame (rx, ry), and no nearer surface hides it: the
// nearest value of the 2 x 2 cells of the occlusion grid around it is 0, or
// not nearer, or on its surface. source[i] is then (y << 16 | x) when
// `rawSource` is false, else (ry << 16 | rx), and kVisibilityOutside
// otherwise; visible[i] is 1 or 0.
struct VisibilityInputs {
    const AlignSamples* samples;
    const unsigned short* depth;
    const std::uint16_t* nearest;  // cw x ch cells, one more value after the last
    int cw, ch;
    float inv;                     // 1 / cell size
    int colorWidth, colorHeight;
    LensParams lens;
    float invFx, invFy;
    StepTolerance tol;
    bool rawSource;
};
constexpr std::uint32_t kVisibilityOutside = 0xFFFFFFFFu;

// Samples [begin, end), scalar reference.
void VisibilityReference(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                         std::uint8_t* visible, std::uint32_t* source);
// The AVX2 form (align_visibility_avx2.cpp), eight samples at a time from
// `begin` while eight fit; returns the first sample it did not do.
std::size_t VisibilityAvx2(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                           std::uint8_t* visible, std::uint32_t* source);
// Dispatch: the AVX2 form and the reference for the rest.
void Visibility(const VisibilityInputs& in, std::size_t count, std::uint8_t* visible,
                std::uint32_t* source, KernelPath path = ActivePath());

}  // namespace detail
}  // namespace zebapi

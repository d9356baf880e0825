// Stage 2 of the occlusion-aware alignment (see geometry/align_projection.h):
// the samples splatted onto a grid with a depth test. SplatFootprints covers
// each sample's footprint (depth onto colour); SplatNearest keeps the nearest
// sample per coarse cell (the occlusion grid of colour onto depth). Both keep
// the minimum of the values offered to a cell, which does not depend on the
// order of the offers, so every path gives the reference's image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/align_projection.h"
#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// Splats every sample onto `out` (width x height cells, `stride` values per
// row, which it clears first), the target positions first scaled by 1/scale
// (scale 1 for the target grid itself, 2 for a grid of half its
// resolution). A cell keeps the smallest value any footprint gives it,
// rounded to whole mm (1 .. 65535). The baseline path covers four cells of a
// footprint row at a time (SSE2), the AVX2 path eight over two rows, the
// AVX-512 path a footprint of up to 4 x 4 cells at once; all equal the
// reference cell for cell.
void SplatFootprints(const AlignSamples& samples, const NominalPitch& pitch, int scale,
                     const StepTolerance& tol, std::uint16_t* out, int width, int height,
                     std::size_t stride, KernelPath path = ActivePath());
// The scalar reference, one cell at a time.
void SplatFootprintsReference(const AlignSamples& samples, const NominalPitch& pitch, int scale,
                              const StepTolerance& tol, std::uint16_t* out, int width,
                              int height, std::size_t stride);

// The nearest value in each cell of `scale` x `scale` target pixels, cell
// (x, y) holding the positions [x scale - 0.5, (x + 1) scale - 0.5) on both
// axes: what an occlusion test compares with, when the cells are at least as
// large as the samples' spacing so that a surface leaves none empty. Clears
// `out` (width x height, row-major) first. The AVX2 path finds the cells
// and values of eight samples at a time.
void SplatNearest(const AlignSamples& samples, int scale, std::uint16_t* out, int width,
                  int height, KernelPath path = ActivePath());
void SplatNearestReference(const AlignSamples& samples, int scale, std::uint16_t* out,
                           int width, int height);

// The front grid of the occlusion test: front cell (x, y) holds the nearest
// of the `nearest` cells (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1),
// an empty cell (0) counting as infinitely far; the last column and row are
// 0. Both grids are width x height, row-major; nothing is written for a
// grid smaller than 2 x 2. SSE2, eight cells at a time, on every path (part
// of every x86-64 target), equal to the reference.
void FrontOfFour(const std::uint16_t* nearest, int width, int height, std::uint16_t* front);
void FrontOfFourReference(const std::uint16_t* nearest, int width, int height,
                          std::uint16_t* front);

// --- AVX2 bodies (align_splat_avx2.cpp) --------------------------------------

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

// The footprints of up to sixteen samples, one lane each: the fields of
// Footprint, each a 64-byte array (one AVX-512 vector, two AVX2 ones).
struct alignas(64) FootprintBlock {
    float uc[16], vc[16], ia[16], ib[16], ja[16], jb[16], z[16], dzA[16], dzB[16];
    int x0[16], x1[16], y0[16], y1[16];

    Footprint operator[](int k) const {
        return {uc[k], vc[k], ia[k], ib[k], ja[k], jb[k], z[k], dzA[k], dzB[k],
                x0[k], x1[k], y0[k], y1[k]};
    }
};

// The AVX2 cover of one footprint: two rows of four cells at a time, the
// same arithmetic as the reference. Returns false, writing nothing, when a
// block of four would pass the row's end (x1 + 3 >= width) or a pair of rows
// the grid's last row.
bool FillFootprintAvx2(const Footprint& f, std::uint16_t* out, std::size_t stride, int width,
                       int height);

// The footprints of samples (r, c) .. (r, c + 7) in lanes 0 .. 7 of `f`,
// each exactly as the reference works it out; returns the bit mask of the
// samples that have one, and in lastRow the last grid row any of them
// reaches (-1 for none). Needs 1 <= c, c + 8 < the samples' width and
// 0 < r < their height - 1.
int FootprintsOfEightAvx2(const AlignSamples& s, int r, int c, const NominalPitch& pitch,
                          float inv, float shift, const StepTolerance& tol, int width, int height,
                          FootprintBlock& f, int& lastRow);

// Covers the footprints of lanes 0 .. 7 in `lanes` whose cells fit a block
// of 4 x 4 inside the grid: their offers worked out together, one footprint
// per lane, then each footprint's sixteen cells combined in one step, in the
// order 0, 2, 4, 6, 1, 3, 5, 7 (footprints two columns apart follow each
// other); returns the bit mask of those it left to the caller.
int FillEightAvx2(const FootprintBlock& f, int lanes, std::uint16_t* out, std::size_t stride,
                  int width, int height);

// SplatNearest's offers of samples [begin, end) onto the cleared grid,
// eight at a time while eight fit; returns the first sample it did not do.
std::size_t SplatNearestAvx2(const AlignSamples& s, float inv, std::uint16_t* out, int width,
                             int height, std::size_t begin, std::size_t end);

// --- AVX-512 bodies (align_splat_avx512.cpp) ----------------------------------

// The footprints of samples (r, c) .. (r, c + 15), each exactly as the
// reference works it out; returns the bit mask of the samples that have
// one, and in lastRow the last grid row any of them reaches (-1 for none).
// Needs 1 <= c, c + 16 < the samples' width and 0 < r < their height - 1.
int FootprintsOfSixteenAvx512(const AlignSamples& s, int r, int c, const NominalPitch& pitch,
                              float inv, float shift, const StepTolerance& tol, int width,
                              int height, FootprintBlock& f, int& lastRow);

// Covers the footprints of the block in `lanes` whose cells fit a block of
// 4 x 4 inside the grid, one step of sixteen lanes each, in the order 0, 2,
// .., 14, 1, 3, .., 15; returns the bit mask of those it left to the
// caller.
int FillSixteenAvx512(const FootprintBlock& f, int lanes, std::uint16_t* out, std::size_t stride,
                      int width, int height);

}  // namespace detail
}  // namespace zebapi

// The dual-frequency (tag-mode) depth kernel: the per-frame constants
// gathered once, the scalar per-pixel row loop that is the reference of every
// faster path (a template, so that it can also run with the C library's
// arctangent), the vector row kernels and the frame's one dispatch point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "depth/depth_kernels.h"
#include "simd/dispatch.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
namespace detail {

// Offsets, from a block's top-left sample, of the samples that take the roles
// Ip, Qp, In and Qn, and whether the map row / column are mirrored.
struct FlipLayout {
    std::size_t ip, qp, in, qn;
    bool mirrorRows, mirrorCols;
    bool valid;
};

inline FlipLayout LayoutOf(int mode, std::size_t rawRow) {
    const std::size_t s00 = 0, s01 = 1, s10 = rawRow, s11 = rawRow + 1;
    switch (mode) {
        case FLIP_NONE: return {s00, s10, s11, s01, false, false, true};
        case FLIP_VERTICAL: return {s10, s00, s01, s11, true, false, true};
        case FLIP_HORIZONTAL: return {s01, s11, s10, s00, false, true, true};
        case FLIP_BOTH: return {s11, s01, s00, s10, true, true, true};
        default:
            // No roles are defined: every role reads the block's first sample
            // and every pixel uses map index 0.
            return {s00, s00, s00, s00, false, false, false};
    }
}

inline Taps ReadTaps(const unsigned short* block, const FlipLayout& l) {
    return {block[l.ip], block[l.qp], block[l.in], block[l.qn]};
}

// Everything a tag-mode frame needs besides its raw samples.
struct TagFrame {
    int width = 0, height = 0;
    int flip = FLIP_NONE;
    long long binning = 1;
    TagFreq fr1{}, fr2{};
    float wigScale = 0.0f;  // the scale of frequency 2, used for both
    float threshold = 0.0f;
    Unwrap uw{};
    const float* fppn1 = nullptr;
    const float* fppn2 = nullptr;
    const float* rayCos = nullptr;
    long long tablePixels = 0;  // elements in each map
    // Both frequencies' wiggling stays in range (TagWigglingInRange): the
    // vector rows then skip the NaN and 2^30 rules of the wiggling
    // truncations. The reference does not read it.
    bool wigglingInRange = false;
    // The neighbour pairs of fr1's and fr2's wiggling tables
    // (BuildWigglingPairs), which the AVX2 rows look up. TagFrameDepth
    // derives them for each frame; the reference does not read them.
    const float* wigPairs1 = nullptr;
    const float* wigPairs2 = nullptr;
};

// The corrected distances of the last pixel that reached each frequency's
// distance step.
struct LastDistances {
    float d1 = 0.0f, d2 = 0.0f;
};

// The unwrapping constants of two modulation frequencies (Hz, distinct) and
// their ranges (mm, non-zero).
Unwrap UnwrapConstants(long long f1, long long f2, int range1, int range2);

// Per-frame constants of a tag-mode frame of `width` x `height` from the
// instance's tables and frequency blocks, the frame's threshold and binning,
// and the temperature code of `raw`. False when nothing can be computed (no
// tables, equal frequencies, a zero range): the image then stays empty.
bool PrepareTagFrame(const ReconstructionImpl& impl, const unsigned short* raw, int width,
                     int height, int threshold, int binning, TagFrame& frame);

// Raw and map positions of one depth row y (y >= 2) of a tag-mode frame.
struct TagRow {
    const unsigned short* block0;  // plane 0, raw row 2y, column 0
    std::size_t plane;             // samples per raw plane
    long long mapBase, mapStep;    // map index of pixel x: mapBase + mapStep * x
    unsigned short* out;           // depth row y
    // Samples from a block to the same block of the next depth row (two raw
    // rows down), which the vector rows fetch ahead; 0 on the last row.
    std::size_t ahead;
};

inline TagRow TagRowOf(const TagFrame& f, const unsigned short* raw, unsigned short* out,
                       std::size_t y) {
    const std::size_t w = static_cast<std::size_t>(f.width);
    const std::size_t rawRow = 2 * w;
    const FlipLayout l = LayoutOf(f.flip, rawRow);
    TagRow r;
    r.block0 = raw + 2 * y * rawRow;
    r.plane = 4 * w * static_cast<std::size_t>(f.height);
    r.out = out + y * w;
    r.ahead = y + 1 < static_cast<std::size_t>(f.height) ? 2 * rawRow : 0;
    if (!l.valid) {
        r.mapBase = 0;
        r.mapStep = 0;
        return r;
    }
    const long long b = f.binning;
    const long long mapRow = l.mirrorRows ? static_cast<long long>(f.height) - 1 - static_cast<long long>(y)
                                          : static_cast<long long>(y);
    const long long rowBase = b * b * static_cast<long long>(f.width) * mapRow;
    if (l.mirrorCols) {
        r.mapBase = rowBase + b * (static_cast<long long>(f.width) - 1);
        r.mapStep = -b;
    } else {
        r.mapBase = rowBase;
        r.mapStep = b;
    }
    return r;
}

// The scalar reference: pixels x0 .. x1 - 1 of a row, one after another, each
// through the stage kernels. A pixel whose map index lies outside the tables
// gets 0.
template <class Atan = PhaseAtan2Fn>
inline void TagRowReference(const TagFrame& f, const TagRow& r, int x0, int x1, LastDistances& last) {
    const FlipLayout layout = LayoutOf(f.flip, 2 * static_cast<std::size_t>(f.width));
    const std::size_t plane = r.plane;
    for (int x = x0; x < x1; ++x) {
        const unsigned short* block0 = r.block0 + 2 * static_cast<std::size_t>(x);
        const long long p = r.mapBase + r.mapStep * x;
        if (p < 0 || p >= f.tablePixels) {
            r.out[x] = 0;
            continue;
        }
        const Taps t2 = ReadTaps(block0 + 2 * plane, layout);
        if (TapsSaturated(t2)) {
            r.out[x] = kSaturatedDepth;
            continue;
        }
        const Taps t3 = ReadTaps(block0 + 3 * plane, layout);
        const float phase1 = TagPhase<ScalarDepthOps, Atan>(t2, t3);
        if (f.threshold > TagAmplitude(t3)) {
            r.out[x] = 0;
            continue;
        }
        const float d1 = TagDistance(f.fr1, phase1, f.wigScale, f.fppn1[p]);
        last.d1 = d1;

        const Taps t0 = ReadTaps(block0, layout);
        if (TapsSaturated(t0)) {
            r.out[x] = kSaturatedDepth;
            continue;
        }
        const Taps t1 = ReadTaps(block0 + plane, layout);
        const float phase2 = TagPhase<ScalarDepthOps, Atan>(t0, t1);
        if (f.threshold > TagAmplitude(t0)) {
            r.out[x] = 0;
            continue;
        }
        const float d2 = TagDistance(f.fr2, phase2, f.wigScale, f.fppn2[p]);
        last.d2 = d2;

        r.out[x] = TagUnwrapDepth(f.uw, d1, d2, f.rayCos[p]);
    }
}

// Rows 2 .. H - 1 of a frame through the scalar reference (rows 0 and 1 are
// left as they are).
template <class Atan = PhaseAtan2Fn>
inline void TagFrameDepthReference(const TagFrame& f, const unsigned short* raw, unsigned short* out,
                              LastDistances& last) {
    for (int y = 2; y < f.height; ++y)
        TagRowReference<Atan>(f, TagRowOf(f, raw, out, static_cast<std::size_t>(y)), 0, f.width, last);
}

// Rows 2 .. H - 1 of a frame on the given path (the kernel's dispatch point):
// the same output and last distances as TagFrameDepthReference on every input.
void TagFrameDepth(const TagFrame& f, const unsigned short* raw, unsigned short* out,
                   LastDistances& last, KernelPath path = ActivePath());

// Whether the vector row kernels reproduce the reference for this frame's
// constants: a defined flip mode, and ranges small enough that every wrap
// count times a range is exact in double (|R| < 2^22).
bool TagFrameVectorisable(const TagFrame& f);

// Vector row kernels (dual_freq_row.h): pixels x0 .. x0 + n' - 1 of a row, n'
// the largest multiple of the kernel's lane count (8 for AVX2 with gathers
// or single loads, 16 for AVX-512) not above n, every one with its map index
// inside the tables.
// Update `last` like the reference and return n'.
// weakLimit is WeakSumSquaresLimit(f.threshold), found once per frame.
int TagRowAvx2(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last);
int TagRowAvx2Loads(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last);
int TagRowAvx512(const TagFrame& f, float weakLimit, const TagRow& r, int x0, int n, LastDistances& last);

}  // namespace detail
}  // namespace zebapi

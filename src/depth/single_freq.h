// The single-frequency depth kernel: the per-frame constants gathered once,
// the scalar per-pixel row loop that is the reference of every faster path (a
// template, so that it can also run with the C library's arctangent), the
// vector row kernels and the frame's one dispatch point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "depth/depth_kernels.h"
#include "simd/dispatch.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
namespace detail {

// Everything a single-frequency frame needs besides its raw samples.
struct SingleFrame {
    int width = 0, height = 0;
    SingleFreqConstants fr{};
    const float* fppn = nullptr;
    const float* rayCos = nullptr;
    long long tablePixels = 0;
    // The compact form of the frame's wiggling, when it has one
    // (SingleFreqCompactWiggling); only the vector rows read it.
    bool hasCompact = false;
    CompactWiggling compact{};
};

// Per-frame constants of a single-frequency frame (drift from the
// temperature code of `raw`). False when the tables are absent.
bool PrepareSingleFrame(const ReconstructionImpl& impl, const unsigned short* raw, int width,
                        int height, SingleFrame& frame);

// Scalar reference of one row y: every pixel; those whose map index y * W + x
// lies outside the tables get 0.
template <class Atan = PhaseAtan2Fn>
inline void SingleRowReference(const SingleFrame& f, const unsigned short* raw, unsigned short* depth,
                               std::size_t y, int x0, int x1) {
    const std::size_t w = static_cast<std::size_t>(f.width);
    const std::size_t rawRow = 2 * w;
    const unsigned short* top = raw + 2 * y * rawRow;
    const unsigned short* bottom = top + rawRow;
    unsigned short* out = depth + y * w;
    const long long rowStart = static_cast<long long>(y * w);
    for (int x = x0; x < x1; ++x) {
        const long long p = rowStart + x;
        if (p >= f.tablePixels) {
            out[x] = 0;
            continue;
        }
        out[x] = SingleFreqPixel<Atan>(f.fr, top[2 * x], top[2 * x + 1], bottom[2 * x],
                                       bottom[2 * x + 1], f.fppn[p], f.rayCos[p]);
    }
}

template <class Atan = PhaseAtan2Fn>
inline void SingleFrameDepthReference(const SingleFrame& f, const unsigned short* raw, unsigned short* depth) {
    for (int y = 0; y < f.height; ++y)
        SingleRowReference<Atan>(f, raw, depth, static_cast<std::size_t>(y), 0, f.width);
}

// Every row of a frame on the given path: equal to SingleFrameDepthReference.
void SingleFrameDepth(const SingleFrame& f, const unsigned short* raw, unsigned short* depth,
                      KernelPath path = ActivePath());

// Vector row kernels (single_freq_row.h): n' pixels from the start of a row,
// n' the largest multiple of the kernel's lane count (8 for AVX2 with
// gathers or single loads, 16 for AVX-512) not above n, all inside the
// tables; fppn and rayCos point at the row's first map entries. Return n'.
// weakLimit is WeakSumSquaresLimit(fr.threshold), found once per frame;
// compact the frame's compact wiggling table, null when it has none. The
// raw rows `ahead` samples below top and bottom are fetched into the cache
// on the way (0: none).
int SingleRowAvx2(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                  const unsigned short* top, const unsigned short* bottom, const float* fppn, const float* rayCos,
                  unsigned short* out, int n, std::size_t ahead);
int SingleRowAvx2Loads(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                       const unsigned short* top, const unsigned short* bottom, const float* fppn,
                       const float* rayCos, unsigned short* out, int n, std::size_t ahead);
int SingleRowAvx512(const SingleFreqConstants& fr, const CompactWiggling* compact, float weakLimit,
                    const unsigned short* top, const unsigned short* bottom, const float* fppn, const float* rayCos,
                    unsigned short* out, int n, std::size_t ahead);

}  // namespace detail
}  // namespace zebapi

// Stage 3 of colour onto depth (see geometry/align_projection.h): which
// samples the colour camera sees and where their colour is. The kernel's
// dispatch point is Visibility; the AVX2 path does eight samples at a time
// (align_visibility_avx2.cpp), the AVX-512 path sixteen
// (align_visibility_avx512.cpp), equal to the reference sample for sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/align_projection.h"
#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// A sample is visible when its depth pixel has depth of its own, it lands
// inside the undistorted image (x, y) and, through the lens, inside the raw
// frame (rx, ry), and no nearer surface hides it: the nearest value of the
// 2 x 2 cells of the occlusion grid around it (the front grid's cell, see
// FrontOfFour) is 0, or not nearer, or on its surface. source[i] is then (y << 16 | x) when `rawSource` is false, else
// (ry << 16 | rx), and kVisibilityOutside otherwise; visible[i] is 1 or 0.
struct VisibilityInputs {
    const AlignSamples* samples;
    const unsigned short* depth;
    const std::uint16_t* front;    // cw x ch cells (FrontOfFour), one more value after the last
    int cw, ch;
    float inv;                     // 1 / cell size
    int colorWidth, colorHeight;
    LensParams lens;
    float invFx, invFy;
    StepTolerance tol;
    bool rawSource;
};
constexpr std::uint32_t kVisibilityOutside = 0xFFFFFFFFu;

// Samples [begin, end): visible[i] and source[i] for each.
void Visibility(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                std::uint8_t* visible, std::uint32_t* source, KernelPath path = ActivePath());
// The scalar reference, sample by sample.
void VisibilityReference(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                         std::uint8_t* visible, std::uint32_t* source);

// The AVX2 body, eight samples at a time from `begin` while eight fit;
// returns the first sample it did not do.
std::size_t VisibilityAvx2(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                           std::uint8_t* visible, std::uint32_t* source);
// The AVX-512 body (align_visibility_avx512.cpp), sixteen samples at a time.
std::size_t VisibilityAvx512(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                             std::uint8_t* visible, std::uint32_t* source);

}  // namespace detail
}  // namespace zebapi

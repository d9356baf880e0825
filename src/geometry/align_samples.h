// Stage 1 of the occlusion-aware alignment: the depth frame's pixels as
// samples on the target grid (see geometry/align_projection.h). The kernel's
// dispatch point is ProjectSamples; on the AVX2 path rows of unbinned frames
// go eight pixels at a time (align_samples_avx2.cpp), equal to the reference
// value for value.
#pragma once

#include "geometry/align_projection.h"
#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// Every pixel of `depth` (frame.width x frame.height) as a sample. A depth
// pixel below 10 mm whose left and right neighbours (else its upper and
// lower ones) both have depth on one surface takes their mean.
void ProjectSamples(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                    const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                    AlignSamples& samples, KernelPath path = ActivePath());

// The scalar reference, pixel by pixel.
void ProjectSamplesReference(const unsigned short* depth, const AlignFrame& frame,
                             const AlignRays& rays, const AlignTarget& target,
                             bool depthCameraValue, const StepTolerance& tol,
                             AlignSamples& samples);

// The AVX2 body (align_samples_avx2.cpp) for row r, 0 < r < height - 1, of
// an unbinned frame: columns from 1 in steps of eight while a step ends
// before the last column, exactly as the reference; returns the first column
// it did not do.
int ProjectRowAvx2(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                   const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                   AlignSamples& samples, int r);

}  // namespace detail
}  // namespace zebapi

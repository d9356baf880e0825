// What an Aligner copies from the instance once: the rays turned into the
// colour camera's axes and the colour lens.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/align_projection.h"
#include "zebreconstruction/align.h"

namespace zebapi {

struct Aligner::Tables {
    bool ready = false;
    detail::AlignRays rays;
    detail::LensParams colorLens{};
    // Per undistorted colour pixel, the raw frame's pixel that the nearest
    // remap through the colour maps samples (see geometry/color_undistortion.h); empty
    // without maps, and then an NV12 frame is sampled without undistortion.
    std::vector<std::uint32_t> undistortion;
};

namespace detail {

// The target grid of depth onto colour: the undistorted colour image, or the
// raw frame's grid.
inline AlignTarget ColorTargetOf(const Aligner::Tables& t, bool raw) {
    AlignTarget target;
    target.width = Aligner::kColorWidth;
    target.height = Aligner::kColorHeight;
    target.distort = raw;
    target.lens = t.colorLens;
    return target;
}

inline StepTolerance ToleranceOf(const AlignOptions& options) {
    return {options.stepFraction, options.minStepMm};
}

}  // namespace detail
}  // namespace zebapi

// Depth onto colour with a depth test: the aligned depth on the colour
// camera's grid, each depth pixel's footprint covered, the nearest surface
// kept per colour pixel.
#include <cstring>

#include "geometry/aligner_tables.h"

namespace zebapi {

void Aligner::DepthToColor(const unsigned short* depth, int width, int height,
                           unsigned short* aligned, const AlignOptions& options) const {
    if (aligned == nullptr) return;
    std::memset(aligned, 0, sizeof(unsigned short) * kColorWidth * kColorHeight);
    if (!Ready() || depth == nullptr) return;
    const Tables& t = *m_tables;
    const detail::AlignFrame frame =
        detail::AlignFrameOf(width, height, t.rays.mapWidth, t.rays.mapHeight);
    if (frame.binning == 0) return;
    const detail::AlignTarget target = detail::ColorTargetOf(t, options.rawColorGrid);
    const detail::StepTolerance tol = detail::ToleranceOf(options);
    detail::AlignSamples samples;
    detail::ProjectSamples(depth, frame, t.rays, target, options.depthCameraValue, tol, samples);
    detail::SplatFootprints(samples, detail::NominalPitchOf(frame, t.rays, target), 1, tol,
                            aligned, kColorWidth, kColorHeight, kColorWidth);
}

}  // namespace zebapi

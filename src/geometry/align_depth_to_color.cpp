// Depth onto colour with a depth test: the aligned depth on the colour
// camera's grid, each depth pixel's footprint covered, the nearest surface
// kept per colour pixel.
#include <cstring>

#include "geometry/align_samples.h"
#include "geometry/align_splat.h"
#include "geometry/aligner_tables.h"

namespace zebapi {

void Aligner::DepthToColor(const unsigned short* depth, int width, int height,
                           unsigned short* aligned, const AlignOptions& options) const {
    if (aligned == nullptr) return;
    const detail::AlignFrame frame =
        Ready() ? detail::AlignFrameOf(width, height, m_tables->rays.mapWidth,
                                       m_tables->rays.mapHeight)
                : detail::AlignFrame{0, 0, 0};
    if (depth == nullptr || frame.binning == 0) {
        std::memset(aligned, 0, sizeof(unsigned short) * kColorWidth * kColorHeight);
        return;
    }
    const Tables& t = *m_tables;
    const detail::AlignTarget target = detail::ColorTargetOf(t, options.rawColorGrid);
    const detail::StepTolerance tol = detail::ToleranceOf(options);
    detail::AlignSamples& samples = detail::ThreadScratch().samples;
    detail::ProjectSamples(depth, frame, t.rays, target, options.depthCameraValue, tol, samples);
    detail::SplatFootprints(samples, detail::NominalPitchOf(frame, t.rays, target), 1, tol,
                            aligned, kColorWidth, kColorHeight, kColorWidth);
}

}  // namespace zebapi

// Colour onto depth: the colour of the undistorted colour image at each depth
// pixel's projection, and whether the colour camera sees that point at all
// (inside its image, not hidden behind a nearer surface).
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/aligner_tables.h"
#include "geometry/color_undistortion.h"

namespace zebapi {

namespace {

// The occlusion test runs on a grid of half the colour resolution: a depth
// pixel's footprint still covers about one of its cells, and a quarter of the
// cells are cleared and splatted.
constexpr int kOcclusionScale = 2;

// Nearest cell index of a position on a grid of `count` cells, or -1.
inline int NearestCell(float p, int count) {
    if (!(p > -0.5f && p < static_cast<float>(count) - 0.5f)) return -1;
    return static_cast<int>(p + 0.5f);
}

}  // namespace

void Aligner::ColorToDepth(const unsigned short* depth, int width, int height,
                           const unsigned char* color, ColorLayout layout, unsigned char* bgr,
                           unsigned char* visible, const AlignOptions& options) const {
    const bool sized = width > 0 && height > 0 &&
                       static_cast<long long>(width) * height <= (1LL << 28);
    const std::size_t pixels = sized ? static_cast<std::size_t>(width) * height : 0;
    if (bgr != nullptr) std::memset(bgr, 0, 3 * pixels);
    if (visible != nullptr) std::memset(visible, 0, pixels);
    if (!Ready() || depth == nullptr || color == nullptr || pixels == 0) return;
    if (layout != COLOR_LAYOUT_BGR && layout != COLOR_LAYOUT_NV12) return;
    const Tables& t = *m_tables;
    const detail::AlignFrame frame =
        detail::AlignFrameOf(width, height, t.rays.mapWidth, t.rays.mapHeight);
    if (frame.binning == 0) return;

    const detail::AlignTarget target = detail::ColorTargetOf(t, false);
    const detail::StepTolerance tol = detail::ToleranceOf(options);
    detail::AlignSamples samples;
    detail::ProjectSamples(depth, frame, t.rays, target, false, tol, samples);

    const int cw = kColorWidth / kOcclusionScale;
    const int ch = kColorHeight / kOcclusionScale;
    std::vector<std::uint16_t> nearest(static_cast<std::size_t>(cw) * ch, 0);
    detail::SplatFootprints(samples, detail::NominalPitchOf(frame, t.rays, target),
                            kOcclusionScale, tol, nearest.data(), cw, ch, cw);

    const bool undistort = !t.undistortion.empty();
    std::vector<std::uint32_t> source(pixels, detail::kRemapOutside);
    const float inv = 1.0f / static_cast<float>(kOcclusionScale);
    const float shift = 0.5f * inv - 0.5f;
    for (std::size_t i = 0; i < pixels; ++i) {
        const float z = samples.value[i];
        if (z == 0.0f || depth[i] < detail::kAlignMinDepth) continue;
        const int x = NearestCell(samples.u[i], kColorWidth);
        const int y = NearestCell(samples.v[i], kColorHeight);
        if (x < 0 || y < 0) continue;
        const std::size_t cell = static_cast<std::size_t>(y) * kColorWidth + x;
        const std::uint32_t entry =
            undistort ? t.undistortion[cell]
                      : (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x);
        if (entry == detail::kRemapOutside) continue;
        const int ox = NearestCell(samples.u[i] * inv + shift, cw);
        const int oy = NearestCell(samples.v[i] * inv + shift, ch);
        if (ox >= 0 && oy >= 0) {
            const float front = nearest[static_cast<std::size_t>(oy) * cw + ox];
            if (front != 0.0f && z > front && !detail::SameSurface(z, front, tol)) continue;
        }
        if (visible != nullptr) visible[i] = 1;
        // The undistorted image is addressed directly; the raw frame through
        // the undistortion's source pixel.
        source[i] = layout == COLOR_LAYOUT_BGR
                        ? (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x)
                        : entry;
    }
    if (bgr == nullptr) return;
    if (layout == COLOR_LAYOUT_BGR) {
        detail::RemapGatherBgr(color, kColorWidth, kColorHeight, source.data(), pixels, bgr);
    } else {
        detail::RemapGatherNv12ToBgr(color, kColorWidth, kColorHeight, source.data(), pixels, bgr);
    }
}

}  // namespace zebapi

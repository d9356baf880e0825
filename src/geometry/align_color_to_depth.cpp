// Colour onto depth: the colour of the undistorted colour image at each depth
// pixel's projection (or of the raw frame where the point lands through the
// lens), and whether the colour camera sees that point at all (inside its
// frame, not hidden behind a nearer surface).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/aligner_tables.h"
#include "geometry/color_undistortion.h"

namespace zebapi {

namespace {

// The occlusion test compares each depth pixel with the nearest depth the
// colour camera sees in the cell of the coarse grid its point lands in:
// cells of kOcclusionCell x kOcclusionCell colour pixels or the depth
// pixels' spacing on the colour image, whichever is larger, so that every
// cell of a surface holds a sample.
constexpr int kOcclusionCell = 3;

// Nearest cell index of a position on a grid of `count` cells, or -1.
inline int NearestCell(float p, int count) {
    if (!(p > -0.5f && p < static_cast<float>(count) - 0.5f)) return -1;
    return static_cast<int>(p + 0.5f);
}

// The nearer of two cells of the occlusion grid, an empty one (0) counting
// as infinitely far.
inline std::uint16_t FrontOf(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(a - 1) < static_cast<std::uint16_t>(b - 1) ? a : b;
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
    detail::AlignScratch& scratch = detail::ThreadScratch();
    detail::AlignSamples& samples = scratch.samples;
    detail::ProjectSamples(depth, frame, t.rays, target, false, tol, samples);

    const detail::NominalPitch pitch = detail::NominalPitchOf(frame, t.rays, target);
    const float spacing = std::max(std::fabs(pitch.colU) + std::fabs(pitch.rowU),
                                   std::fabs(pitch.colV) + std::fabs(pitch.rowV));
    const int scale = std::max(kOcclusionCell, static_cast<int>(std::min(spacing, 64.0f)) + 1);
    const int cw = (kColorWidth + scale - 1) / scale + 1;
    const int ch = (kColorHeight + scale - 1) / scale + 1;
    std::vector<std::uint16_t>& nearest = scratch.nearest;
    nearest.resize(static_cast<std::size_t>(cw) * ch);
    detail::SplatNearest(samples, scale, nearest.data(), cw, ch);

    std::vector<std::uint32_t>& source = scratch.source;
    source.resize(pixels);
    const float inv = 1.0f / static_cast<float>(scale);
    const detail::LensParams& lens = t.colorLens;
    const float invFx = 1.0f / lens.fx, invFy = 1.0f / lens.fy;
    for (std::size_t i = 0; i < pixels; ++i) {
        source[i] = detail::kRemapOutside;
        const float z = samples.value[i];
        if (z == 0.0f || depth[i] < detail::kAlignMinDepth) continue;
        const float u = samples.u[i], v = samples.v[i];
        const int x = NearestCell(u, kColorWidth);
        const int y = NearestCell(v, kColorHeight);
        if (x < 0 || y < 0) continue;
        // Where the point lands on the raw frame, through the lens.
        float xd, yd;
        detail::DistortNormalised(lens, (u - lens.cx) * invFx, (v - lens.cy) * invFy, xd, yd);
        const int rx = NearestCell(lens.fx * xd + lens.cx, kColorWidth);
        const int ry = NearestCell(lens.fy * yd + lens.cy, kColorHeight);
        if (rx < 0 || ry < 0) continue;
        // The four cells around the point: an occluder whose samples fell in
        // the neighbouring cell still hides it.
        const float cu = (u + 0.5f) * inv - 0.5f;
        const float cv = (v + 0.5f) * inv - 0.5f;
        // cu, cv > -1 (x, y are inside): one added, truncated, less one is the floor.
        const int ox = std::min(std::max(static_cast<int>(cu + 1.0f) - 1, 0), cw - 2);
        const int oy = std::min(std::max(static_cast<int>(cv + 1.0f) - 1, 0), ch - 2);
        const std::uint16_t* cells = nearest.data() + static_cast<std::size_t>(oy) * cw + ox;
        const std::uint16_t front =
            FrontOf(cells[0], FrontOf(cells[1], FrontOf(cells[cw], cells[cw + 1])));
        if (front != 0 && z > front && !detail::SameSurface(z, front, tol)) continue;
        if (visible != nullptr) visible[i] = 1;
        source[i] = layout == COLOR_LAYOUT_BGR
                        ? (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x)
                        : (static_cast<std::uint32_t>(ry) << 16) | static_cast<std::uint32_t>(rx);
    }
    if (bgr == nullptr) return;
    if (layout == COLOR_LAYOUT_BGR) {
        detail::RemapGatherBgr(color, kColorWidth, kColorHeight, source.data(), pixels, bgr);
    } else {
        detail::RemapGatherNv12ToBgr(color, kColorWidth, kColorHeight, source.data(), pixels, bgr);
    }
}

}  // namespace zebapi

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

}  // namespace

namespace detail {

static_assert(kVisibilityOutside == kRemapOutside, "the gathers give 0 for unseen pixels");

namespace {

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

void VisibilityReference(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                         std::uint8_t* visible, std::uint32_t* source) {
    const AlignSamples& s = *in.samples;
    const LensParams& lens = in.lens;
    for (std::size_t i = begin; i < end; ++i) {
        source[i] = kVisibilityOutside;
        visible[i] = 0;
        const float z = s.value[i];
        if (z == 0.0f || in.depth[i] < kAlignMinDepth) continue;
        const float u = s.u[i], v = s.v[i];
        const int x = NearestCell(u, in.colorWidth);
        const int y = NearestCell(v, in.colorHeight);
        if (x < 0 || y < 0) continue;
        // Where the point lands on the raw frame, through the lens.
        float xd, yd;
        DistortNormalised(lens, (u - lens.cx) * in.invFx, (v - lens.cy) * in.invFy, xd, yd);
        const int rx = NearestCell(lens.fx * xd + lens.cx, in.colorWidth);
        const int ry = NearestCell(lens.fy * yd + lens.cy, in.colorHeight);
        if (rx < 0 || ry < 0) continue;
        // The four cells around the point: an occluder whose samples fell in
        // the neighbouring cell still hides it. cu, cv > -1 here: one added,
        // truncated, less one is the floor.
        const float cu = (u + 0.5f) * in.inv - 0.5f;
        const float cv = (v + 0.5f) * in.inv - 0.5f;
        const int ox = std::min(std::max(static_cast<int>(cu + 1.0f) - 1, 0), in.cw - 2);
        const int oy = std::min(std::max(static_cast<int>(cv + 1.0f) - 1, 0), in.ch - 2);
        const std::uint16_t* cells = in.nearest + static_cast<std::size_t>(oy) * in.cw + ox;
        const std::uint16_t front =
            FrontOf(cells[0], FrontOf(cells[1], FrontOf(cells[in.cw], cells[in.cw + 1])));
        if (front != 0 && z > front && !SameSurface(z, front, in.tol)) continue;
        visible[i] = 1;
        source[i] = in.rawSource
                        ? (static_cast<std::uint32_t>(ry) << 16) | static_cast<std::uint32_t>(rx)
                        : (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x);
    }
}

void Visibility(const VisibilityInputs& in, std::size_t count, std::uint8_t* visible,
                std::uint32_t* source, KernelPath path) {
    std::size_t begin = 0;
    if (Resolve(path) == KernelPath::kAvx2) begin = VisibilityAvx2(in, 0, count, visible, source);
    VisibilityReference(in, begin, count, visible, source);
}

}  // namespace detail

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
    detail::ProjectSamplesFast(depth, frame, t.rays, target, false, tol, samples);

    const detail::NominalPitch pitch = detail::NominalPitchOf(frame, t.rays, target);
    const float spacing = std::max(std::fabs(pitch.colU) + std::fabs(pitch.rowU),
                                   std::fabs(pitch.colV) + std::fabs(pitch.rowV));
    const int scale = std::max(kOcclusionCell, static_cast<int>(std::min(spacing, 64.0f)) + 1);
    const int cw = (kColorWidth + scale - 1) / scale + 1;
    const int ch = (kColorHeight + scale - 1) / scale + 1;
    std::vector<std::uint16_t>& nearest = scratch.nearest;
    nearest.resize(static_cast<std::size_t>(cw) * ch);
    detail::SplatNearest(samples, scale, nearest.data(), cw, ch);

    nearest.push_back(0);  // the AVX2 form reads two cells at a time
    std::vector<std::uint32_t>& source = scratch.source;
    source.resize(pixels);
    std::vector<std::uint8_t>& seen = scratch.visible;
    seen.resize(pixels);
    const detail::LensParams& lens = t.colorLens;
    const detail::VisibilityInputs in{&samples, depth, nearest.data(), cw, ch,
                                      1.0f / static_cast<float>(scale), kColorWidth,
                                      kColorHeight, lens, 1.0f / lens.fx, 1.0f / lens.fy, tol,
                                      layout == COLOR_LAYOUT_NV12};
    detail::Visibility(in, pixels, seen.data(), source.data());
    if (visible != nullptr) std::memcpy(visible, seen.data(), pixels);
    if (bgr == nullptr) return;
    if (layout == COLOR_LAYOUT_BGR) {
        detail::RemapGatherBgr(color, kColorWidth, kColorHeight, source.data(), pixels, bgr);
    } else {
        detail::RemapGatherNv12ToBgr(color, kColorWidth, kColorHeight, source.data(), pixels, bgr);
    }
}

}  // namespace zebapi

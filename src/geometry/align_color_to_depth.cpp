// Colour onto depth: the colour of the undistorted colour image at each depth
// pixel's projection (or of the raw frame where the point lands through the
// lens), and whether the colour camera sees that point at all (inside its
// frame, not hidden behind a nearer surface).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/align_samples.h"
#include "geometry/align_splat.h"
#include "geometry/align_visibility.h"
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

// Depth rows whose colour rows are requested before the gather reaches them.
constexpr int kRowsAhead = 4;

// The colour of each depth pixel from `source` (one entry per depth pixel,
// kVisibilityOutside for black), row by row. A row of depth pixels samples
// a band of colour rows at scattered places; requesting those colour rows
// whole a few depth rows early lets the memory system stream them, where
// the gather's own scattered reads would each wait for their line.
void GatherColours(const unsigned char* color, ColorLayout layout, const std::uint32_t* source,
                   int width, int height, unsigned char* bgr) {
    constexpr int kW = Aligner::kColorWidth, kH = Aligner::kColorHeight;
    const bool nv12 = layout == COLOR_LAYOUT_NV12;
    const std::size_t rowBytes = nv12 ? kW : 3 * static_cast<std::size_t>(kW);
    const unsigned char* chroma = color + static_cast<std::size_t>(kW) * kH;
    // Gather instructions for these scattered samples (on Zen 5 3 % faster
    // than single loads here), except on the cores where the one-time timing
    // of the depth rows found single loads the faster form.
    const SampleReads reads = ActivePath() == KernelPath::kAvx2Loads ? SampleReads::kLoads : SampleReads::kGathers;
    int requested = -1;  // colour rows 0 .. requested are
    auto request = [&](int r) {
        if (r >= height) return;
        const std::uint32_t* e = source + static_cast<std::size_t>(r) * width;
        // One added, the row of an entry stays (its column is below 65535)
        // and kVisibilityOutside becomes 0.
        std::uint32_t last = 0;
        for (int c = 0; c < width; ++c) last = std::max(last, (e[c] + 1) >> 16);
        const int upTo = std::min(static_cast<int>(last), kH - 1);
        for (int y = requested + 1; y <= upTo; ++y) {
            const unsigned char* row = color + static_cast<std::size_t>(y) * rowBytes;
            for (std::size_t x = 0; x < rowBytes; x += 64) __builtin_prefetch(row + x);
            __builtin_prefetch(row + rowBytes - 1);
            if (nv12 && (y & 1) == 0) {
                const unsigned char* pair = chroma + static_cast<std::size_t>(y / 2) * kW;
                for (std::size_t x = 0; x < rowBytes; x += 64) __builtin_prefetch(pair + x);
                __builtin_prefetch(pair + rowBytes - 1);
            }
        }
        requested = std::max(requested, upTo);
    };
    for (int r = 0; r < kRowsAhead; ++r) request(r);
    for (int r = 0; r < height; ++r) {
        request(r + kRowsAhead);
        const std::size_t first = static_cast<std::size_t>(r) * width;
        if (nv12) {
            RemapGatherNv12ToBgr(color, kW, kH, source + first, width, bgr + 3 * first, ActivePath(), reads);
        } else {
            RemapGatherBgr(color, kW, kH, source + first, width, bgr + 3 * first);
        }
    }
}

}  // namespace
}  // namespace detail

void Aligner::ColorToDepth(const unsigned short* depth, int width, int height,
                           const unsigned char* color, ColorLayout layout, unsigned char* bgr,
                           unsigned char* visible, const AlignOptions& options) const {
    const bool sized = width > 0 && height > 0 &&
                       static_cast<long long>(width) * height <= (1LL << 28);
    const std::size_t pixels = sized ? static_cast<std::size_t>(width) * height : 0;
    const detail::AlignFrame frame =
        Ready() ? detail::AlignFrameOf(width, height, m_tables->rays.mapWidth,
                                       m_tables->rays.mapHeight)
                : detail::AlignFrame{0, 0, 0};
    if (depth == nullptr || color == nullptr || pixels == 0 || frame.binning == 0 ||
        (layout != COLOR_LAYOUT_BGR && layout != COLOR_LAYOUT_NV12)) {
        if (bgr != nullptr) std::memset(bgr, 0, 3 * pixels);
        if (visible != nullptr) std::memset(visible, 0, pixels);
        return;
    }
    const Tables& t = *m_tables;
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
    const std::size_t cells = static_cast<std::size_t>(cw) * ch;
    std::vector<std::uint16_t>& nearest = scratch.nearest;
    nearest.resize(cells);
    detail::SplatNearest(samples, scale, nearest.data(), cw, ch);
    std::vector<std::uint16_t>& front = scratch.front;
    front.resize(cells + 1);
    detail::FrontOfFour(nearest.data(), cw, ch, front.data());
    front[cells] = 0;  // the AVX2 form reads two cells at a time

    // Every output value is written below: the mask by the visibility test,
    // the colours (black where not visible) by the gather.
    std::vector<std::uint32_t>& source = scratch.source;
    source.resize(pixels);
    unsigned char* seen = visible;
    if (seen == nullptr) {
        scratch.visible.resize(pixels);
        seen = scratch.visible.data();
    }
    const detail::LensParams& lens = t.colorLens;
    const detail::VisibilityInputs in{&samples, depth, front.data(), cw, ch,
                                      1.0f / static_cast<float>(scale), kColorWidth,
                                      kColorHeight, lens, 1.0f / lens.fx, 1.0f / lens.fy, tol,
                                      layout == COLOR_LAYOUT_NV12};
    detail::Visibility(in, 0, pixels, seen, source.data());
    if (bgr != nullptr) detail::GatherColours(color, layout, source.data(), width, height, bgr);
}

}  // namespace zebapi

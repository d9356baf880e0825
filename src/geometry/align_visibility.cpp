// Stage 3 of colour onto depth: which samples the colour camera sees (see
// geometry/align_visibility.h), the reference and the dispatch.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "geometry/align_visibility.h"

namespace zebapi {
namespace detail {

namespace {

// Nearest cell index of a position on a grid of `count` cells, or -1.
inline int NearestCell(float p, int count) {
    if (!(p > -0.5f && p < static_cast<float>(count) - 0.5f)) return -1;
    return static_cast<int>(p + 0.5f);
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
        const std::uint16_t front = in.front[static_cast<std::size_t>(oy) * in.cw + ox];
        if (front != 0 && z > front && !SameSurface(z, front, in.tol)) continue;
        visible[i] = 1;
        source[i] = in.rawSource
                        ? (static_cast<std::uint32_t>(ry) << 16) | static_cast<std::uint32_t>(rx)
                        : (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x);
    }
}

void Visibility(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                std::uint8_t* visible, std::uint32_t* source, KernelPath path) {
    switch (ResolveAvx512(path)) {
        case KernelPath::kAvx512: begin = VisibilityAvx512(in, begin, end, visible, source); break;
        case KernelPath::kAvx2: begin = VisibilityAvx2(in, begin, end, visible, source); break;
        default: break;
    }
    VisibilityReference(in, begin, end, visible, source);
}

}  // namespace detail
}  // namespace zebapi

// Organised point cloud of a depth image: every pixel back-projected along its
// ray from the depth camera's or the colour camera's ray maps, with the border
// and four corner triangles cut away.
#include <algorithm>
#include <cstddef>

#include "frame/stream_geometry.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

// Full-resolution margin of the corner triangles, before binning.
constexpr int kCornerMargin = 50;
// Rows and columns always cut at the top/left and at the bottom/right.
constexpr int kLeadingCut = 2;
constexpr int kTrailingCut = 1;

struct RayMaps {
    const float* x;
    const float* y;
    long long elements;  // width * height of the map
};

void ZeroPoints(float* points, std::size_t first, std::size_t last) {
    std::fill(points + 3 * first, points + 3 * last, 0.0f);
}

}  // namespace

int ReconstructionImpl::GetCloudPoint(const unsigned short* depth, float* points, int width,
                                      int height) {
    if (width <= 0 || height <= 0) return 0;
    const long long w = width;
    const long long h = height;
    const std::size_t pixels = static_cast<std::size_t>(w * h);

    const bool colorSized = width == detail::kColorWidth || height == detail::kColorHeight;
    RayMaps maps{};
    if (colorSized) {
        maps = {m_colorRayMapX, m_colorRayMapY, detail::kColorPixels};
    } else {
        maps = {m_rayMapX, m_rayMapY, detail::GeometryOf(m_streamType).pixels()};
    }
    const long long s = m_binning;
    // No maps (before Init, after Release) or no usable binning factor: no points.
    if (maps.x == nullptr || maps.y == nullptr || s < 1) {
        ZeroPoints(points, 0, pixels);
        return 0;
    }

    long long m = kCornerMargin / s;
    if (detail::IsSingleFreq(m_streamType)) m /= 2;

    // Map element k = (row * w * s + col) * s must stay below maps.elements,
    // that is row * w * s + col <= lastMapRowCol.
    const long long lastMapRowCol = (maps.elements - 1) / s;

    for (long long row = 0; row < h; ++row) {
        const std::size_t rowStart = static_cast<std::size_t>(row * w);
        // Retained columns of this row: inside the border, above the two left
        // corner triangles (col + row >= m, row - col <= h - m) and below the
        // two right ones (col + row <= w + h - m, col - row <= w - m).
        long long first = std::max({static_cast<long long>(kLeadingCut), m - row, row - (h - m)});
        long long last = std::min({w - 1 - kTrailingCut, w + h - m - row, w - m + row,
                                   lastMapRowCol - row * w * s});
        if (row < kLeadingCut || row > h - 1 - kTrailingCut || first > last) {
            ZeroPoints(points, rowStart, rowStart + static_cast<std::size_t>(w));
            continue;
        }
        ZeroPoints(points, rowStart, rowStart + static_cast<std::size_t>(first));
        const long long mapRowBase = row * w * s;
        for (long long col = first; col <= last; ++col) {
            const std::size_t i = rowStart + static_cast<std::size_t>(col);
            const std::size_t k = static_cast<std::size_t>((mapRowBase + col) * s);
            const float d = static_cast<float>(depth[i]);
            points[3 * i + 0] = maps.x[k] * d;
            points[3 * i + 1] = maps.y[k] * d;
            points[3 * i + 2] = d;
        }
        ZeroPoints(points, rowStart + static_cast<std::size_t>(last) + 1,
                   rowStart + static_cast<std::size_t>(w));
    }
    return 0;
}

}  // namespace zebapi

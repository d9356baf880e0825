// The registration's projection kernel: depth pixels back-projected along
// their rays, moved into the colour camera, projected through its pinhole and
// stamped into the aligned image. The per-pixel reference, and the one
// dispatch point that hands whole steps of a row to the AVX2 body and the
// rest to the reference's per-pixel loop.
#include "geometry/depth_projection.h"

#include <cstddef>

#include "frame/stream_geometry.h"

namespace zebapi {

namespace detail {

namespace {

constexpr int kBinned = 2;

// Column (or row) of a projected coordinate after truncation toward zero, or
// -1 when it falls outside [0, limit). NaN and infinities are outside.
int CellIndex(float coordinate, int limit) {
    if (!(coordinate > -1.0f && static_cast<double>(coordinate) < static_cast<double>(limit))) {
        return -1;
    }
    return static_cast<int>(coordinate);
}

}  // namespace

DepthLayout DepthLayoutOf(StreamType stream, int binning) {
    const StreamGeometry g = GeometryOf(stream);
    if (!IsSingleFreq(stream) && binning == kBinned) {
        return {g.width / kBinned, g.height / kBinned, kBinned, g.width};
    }
    return {g.width, g.height, 1, g.width};
}

namespace {

// Pixels c0 .. width - 1 of one depth row, one at a time: the per-pixel
// formula of the reference, also the tail of the vector path.
void ProjectRowReference(const unsigned short* depthRow, int c0, int width, const float* rayRowX,
                      const float* rayRowY, int binning, const float R[9], const float T[3],
                      const Pinhole& lens, unsigned short* aligned, std::size_t stride, int w,
                      int h) {
    for (int c = c0; c < width; ++c) {
        const unsigned short d = depthRow[c];
        if (d < kMinProjectedDepth) continue;
        const std::size_t k = static_cast<std::size_t>(c) * binning;
        const float z = static_cast<float>(d);
        const float x = rayRowX[k] * z;
        const float y = rayRowY[k] * z;
        const float xc = R[0] * x + R[1] * y + R[2] * z + T[0];
        const float yc = R[3] * x + R[4] * y + R[5] * z + T[1];
        const float zc = R[6] * x + R[7] * y + R[8] * z + T[2];
        const int u = CellIndex(lens.fx * xc / zc + lens.cx, w);
        if (u < 0) continue;
        const int v = CellIndex(lens.fy * yc / zc + lens.cy, h);
        if (v < 0) continue;
        SplatDepth(aligned, stride, w, h, u, v, d);
    }
}

}  // namespace

void ProjectDepthToColorReference(const unsigned short* depth, const DepthLayout& layout,
                                  const float* rayX, const float* rayY, const float R[9],
                                  const float T[3], const Pinhole& lens, cv::Mat& aligned) {
    unsigned short* out = aligned.ptr<unsigned short>();
    const std::size_t stride = aligned.step1();
    for (int r = 0; r < layout.height; ++r) {
        const unsigned short* depthRow = depth + static_cast<std::size_t>(r) * layout.width;
        const std::size_t mapRow = static_cast<std::size_t>(r) * layout.binning *
                                   static_cast<std::size_t>(layout.mapWidth);
        ProjectRowReference(depthRow, 0, layout.width, rayX + mapRow, rayY + mapRow, layout.binning,
                         R, T, lens, out, stride, aligned.cols, aligned.rows);
    }
}

void ProjectDepthToColor(const unsigned short* depth, const DepthLayout& layout, const float* rayX,
                         const float* rayY, const float R[9], const float T[3], const Pinhole& lens,
                         cv::Mat& aligned, KernelPath path) {
    const int w = aligned.cols;
    const int h = aligned.rows;
    constexpr int kExactFloatInt = 1 << 24;  // limits compared in float are exact below this
    const bool vector = Resolve(path) == KernelPath::kAvx2 && aligned.isContinuous() &&
                        aligned.type() == CV_16UC1 && (layout.binning == 1 || layout.binning == 2) &&
                        static_cast<long long>(layout.mapWidth) >= static_cast<long long>(layout.width) * layout.binning &&
                        w <= kExactFloatInt && h <= kExactFloatInt;
    if (!vector) {
        ProjectDepthToColorReference(depth, layout, rayX, rayY, R, T, lens, aligned);
        return;
    }
    unsigned short* out = aligned.ptr<unsigned short>();
    for (int r = 0; r < layout.height; ++r) {
        const unsigned short* depthRow = depth + static_cast<std::size_t>(r) * layout.width;
        const std::size_t mapRow = static_cast<std::size_t>(r) * layout.binning *
                                   static_cast<std::size_t>(layout.mapWidth);
        const int c = ProjectRowAvx2(depthRow, 0, layout.width, rayX + mapRow, rayY + mapRow,
                                     layout.binning, R, T, lens, out, w, h);
        ProjectRowReference(depthRow, c, layout.width, rayX + mapRow, rayY + mapRow, layout.binning,
                         R, T, lens, out, static_cast<std::size_t>(w), w, h);
    }
}

}  // namespace detail

}  // namespace zebapi

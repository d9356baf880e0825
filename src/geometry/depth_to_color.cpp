// Registration of a depth frame onto the colour camera: the NV12 frame is
// converted and undistorted, every valid depth pixel is projected into it
// through the depth-to-colour extrinsics, densified by a small stamp and
// smoothed by a 5 x 5 median.
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "frame/checked_alloc.h"
#include "frame/param_lock.h"
#include "frame/stream_geometry.h"
#include "geometry/color_remap.h"
#include "geometry/depth_projection.h"
#include "geometry/lens_model.h"
#include "simd/median.h"
#include "simd/remap_table.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

namespace {

constexpr int kBinned = 2;

// Cells around a projected point (row offset, column offset) that receive its
// depth when they hold none yet: the 3 x 3 block plus three cells two steps
// up and to the left.
constexpr int kStampReach = 2;
constexpr int kStamp[][2] = {{0, -1}, {-1, 0}, {-1, -1}, {0, 1},  {1, -1},  {-1, 1},
                             {1, 0},  {1, 1},  {-2, -2}, {0, -2}, {-2, 0}};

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

void SplatDepth(unsigned short* aligned, std::size_t stride, int w, int h, int u, int v,
                unsigned short d) {
    unsigned short* target = aligned + static_cast<std::size_t>(v) * stride + u;
    *target = d;
    if (u < kStampReach || u > w - 1 - kStampReach || v < kStampReach ||
        v > h - 1 - kStampReach) {
        return;
    }
    for (const auto& cell : kStamp) {
        unsigned short& t = target[static_cast<std::ptrdiff_t>(cell[0]) *
                                       static_cast<std::ptrdiff_t>(stride) +
                                   cell[1]];
        if (t < kMinProjectedDepth) t = d;
    }
}

namespace {

// Pixels c0 .. width - 1 of one depth row, one at a time: the per-pixel
// formula of the reference, also the tail of the vector path.
void ProjectRowScalar(const unsigned short* depthRow, int c0, int width, const float* rayRowX,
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

void ProjectDepthToColor(const unsigned short* depth, const DepthLayout& layout,
                         const float* rayX, const float* rayY, const float R[9],
                         const float T[3], const Pinhole& lens, cv::Mat& aligned) {
    unsigned short* out = aligned.ptr<unsigned short>();
    const std::size_t stride = aligned.step1();
    for (int r = 0; r < layout.height; ++r) {
        const unsigned short* depthRow = depth + static_cast<std::size_t>(r) * layout.width;
        const std::size_t mapRow = static_cast<std::size_t>(r) * layout.binning *
                                   static_cast<std::size_t>(layout.mapWidth);
        ProjectRowScalar(depthRow, 0, layout.width, rayX + mapRow, rayY + mapRow, layout.binning,
                         R, T, lens, out, stride, aligned.cols, aligned.rows);
    }
}

void ProjectDepthToColorFast(const unsigned short* depth, const DepthLayout& layout,
                             const float* rayX, const float* rayY, const float R[9],
                             const float T[3], const Pinhole& lens, cv::Mat& aligned,
                             KernelPath path) {
    const int w = aligned.cols;
    const int h = aligned.rows;
    constexpr int kExactFloatInt = 1 << 24;  // limits compared in float are exact below this
    const bool vector = Resolve(path) == KernelPath::kAvx2 && aligned.isContinuous() &&
                        aligned.type() == CV_16UC1 && (layout.binning == 1 || layout.binning == 2) &&
                        static_cast<long long>(layout.mapWidth) >= static_cast<long long>(layout.width) * layout.binning &&
                        w <= kExactFloatInt && h <= kExactFloatInt;
    if (!vector) {
        ProjectDepthToColor(depth, layout, rayX, rayY, R, T, lens, aligned);
        return;
    }
    unsigned short* out = aligned.ptr<unsigned short>();
    for (int r = 0; r < layout.height; ++r) {
        const unsigned short* depthRow = depth + static_cast<std::size_t>(r) * layout.width;
        const std::size_t mapRow = static_cast<std::size_t>(r) * layout.binning *
                                   static_cast<std::size_t>(layout.mapWidth);
        const int c = ProjectRowAvx2(depthRow, 0, layout.width, rayX + mapRow, rayY + mapRow,
                                     layout.binning, R, T, lens, out, w, h);
        ProjectRowScalar(depthRow, c, layout.width, rayX + mapRow, rayY + mapRow, layout.binning,
                         R, T, lens, out, static_cast<std::size_t>(w), w, h);
    }
}

}  // namespace detail

namespace {

constexpr int kMedianAperture = 5;
constexpr int kBgrChannels = 3;

bool IsColorMap(const cv::Mat& map) {
    return map.rows == detail::kColorHeight && map.cols == detail::kColorWidth &&
           map.type() == CV_32FC1;
}

}  // namespace

void ReconstructionImpl::MapDepthToRGB(unsigned char** color, unsigned short** depth,
                                       unsigned char* nv12, int width, int height,
                                       int& outWidth, int& outHeight) {
    std::lock_guard<std::mutex> lock(detail::ParamMutex());
    // Read before anything changes: the binning tells which depth frame this is.
    const detail::DepthLayout layout = detail::DepthLayoutOf(m_streamType, m_binning);
    m_width = detail::kVgaWidth;
    m_height = detail::kVgaHeight;

    // Both outputs exist before the caller's pointers change, so an exception
    // leaves the caller's depth image where it was.
    std::unique_ptr<unsigned char[]> colorOut(
        detail::NewImage<unsigned char>(width, height, kBgrChannels));
    std::unique_ptr<unsigned short[]> depthOut(detail::NewImage<unsigned short>(width, height));

    if (width > 0 && height > 0) {
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        const bool undistort = width == detail::kColorWidth && height == detail::kColorHeight &&
                               IsColorMap(m_colorMapX) && IsColorMap(m_colorMapY);
        if (undistort) {
            // Through integer source positions: the table GetRgbdRt built
            // with the maps, or one made now for maps installed since. Only
            // the sampled pixels are converted from NV12, exactly as
            // cvtColor would convert them.
            const bool built = m_colorRemap && m_colorRemap->BuiltFrom(m_colorMapX, m_colorMapY);
            const bool avx2 = detail::Resolve(detail::ActivePath()) == detail::KernelPath::kAvx2;
            if (built && m_colorRemap->plan.windowRows > 0 && avx2) {
                detail::RemapNv12ThroughPlan(m_colorRemap->plan, nv12, colorOut.get());
            } else if (!avx2) {
                // Without AVX2, OpenCV's own (SSE) conversion and remap are the
                // faster exact forms.
                const cv::Mat yuv((3 * height) / 2, width, CV_8UC1, nv12);
                cv::Mat bgr;
                cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
                cv::Mat colorImage(height, width, CV_8UC3, colorOut.get());
                cv::remap(bgr, colorImage, m_colorMapX, m_colorMapY, cv::INTER_NEAREST,
                          cv::BORDER_CONSTANT, cv::Scalar::all(0));
            } else {
                std::unique_ptr<std::uint32_t[]> ownTable;
                const std::uint32_t* table = nullptr;
                if (built) {
                    table = m_colorRemap->entries.get();
                } else {
                    ownTable = detail::BuildColorRemapEntries(m_colorMapX, m_colorMapY);
                    table = ownTable.get();
                }
                detail::RemapGatherNv12ToBgr(nv12, width, height, table, pixels, colorOut.get());
            }
        } else {
            // Not the frame the undistortion maps were built for: handed back
            // converted but not resampled. NV12 is a full-resolution luma
            // plane followed by interleaved chroma, (3 * height) / 2 rows of
            // `width` bytes; OpenCV refuses sizes it cannot hold.
            const cv::Mat yuv((3 * height) / 2, width, CV_8UC1, nv12);
            cv::Mat colorImage(height, width, CV_8UC3, colorOut.get());
            cv::cvtColor(yuv, colorImage, cv::COLOR_YUV2BGR_NV12);
        }

        std::unique_ptr<unsigned short[]> alignedPixels(new unsigned short[pixels]());
        cv::Mat aligned(height, width, CV_16UC1, alignedPixels.get());
        if (*depth != nullptr && m_rayMapX != nullptr && m_rayMapY != nullptr) {
            float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            float T[3] = {0, 0, 0};
            ResolveExtrinsics(R, T);
            const detail::LensParams colorLens = detail::ColorLensOf(m_calib);
            const detail::Pinhole pinhole{colorLens.fx, colorLens.fy, colorLens.cx, colorLens.cy};
            detail::ProjectDepthToColorFast(*depth, layout, m_rayMapX, m_rayMapY, R, T, pinhole,
                                            aligned);
        }
        detail::MedianBlurU16(alignedPixels.get(), width, depthOut.get(), width, width, height,
                              kMedianAperture);
    }

    outWidth = width;
    outHeight = height;
    *color = colorOut.release();
    delete[] *depth;
    *depth = depthOut.release();
}

}  // namespace zebapi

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
#include "geometry/color_undistortion.h"
#include "geometry/depth_projection.h"
#include "geometry/lens_model.h"
#include "simd/median.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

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
            detail::UndistortColor(m_colorRemap.get(), m_colorMapX, m_colorMapY, nv12, colorOut.get());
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
            detail::ProjectDepthToColor(*depth, layout, m_rayMapX, m_rayMapY, R, T, pinhole, aligned);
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

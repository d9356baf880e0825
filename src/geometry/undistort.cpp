// Nearest-neighbour undistortion of depth or colour images through the
// forward lens model: each output pixel copies the source pixel its ideal
// pinhole ray lands on, or zero when that lies on or beyond the border.
#include <cstddef>
#include <cstring>

#include <opencv2/core.hpp>

#include "geometry/lens_model.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

// Bytes per pixel of the matrix overload (CV_8UC3).
constexpr int kMatChannels = 3;
// Values per pixel of the pointer overload with the colour lens.
constexpr int kColorChannels = 3;

detail::LensParams UndistortLens(const CameraCalibrationParam& calib, bool depthLens) {
    return depthLens ? detail::LensOf(calib.depthIntrinsics) : detail::ColorLensOf(calib);
}

// Rounds a distorted coordinate to the nearest pixel the way the camera
// pipeline does (widen to double, add 0.5, truncate toward zero) and tells
// whether it lies inside the border: 1 <= index <= size - 2. The range test
// is made on the double before any conversion, so NaN and huge values are
// rejected without an undefined float-to-int conversion.
inline bool InsideBorder(float coord, int size, int& index) {
    const double rounded = static_cast<double>(coord) + 0.5;
    if (!(rounded >= 1.0 && rounded < static_cast<double>(size) - 1.0)) return false;
    index = static_cast<int>(rounded);
    return true;
}

// Calls copy(i, row, col, su, sv) for every usable output pixel and
// zero(i, row, col) for the others, in output order.
template <typename Copy, typename Zero>
void ForEachSource(const detail::LensParams& lens, int width, int height, Copy copy, Zero zero) {
    const float invFx = 1.0f / lens.fx;
    const float invFy = 1.0f / lens.fy;
    for (int row = 0; row < height; ++row) {
        const float y = (static_cast<float>(row) - lens.cy) * invFy;
        for (int col = 0; col < width; ++col) {
            const float x = (static_cast<float>(col) - lens.cx) * invFx;
            float xd = 0.0f;
            float yd = 0.0f;
            detail::DistortNormalised(lens, x, y, xd, yd);
            const float u = lens.fx * xd + lens.cx;
            const float v = lens.fy * yd + lens.cy;
            int su = 0;
            int sv = 0;
            if (InsideBorder(u, width, su) && InsideBorder(v, height, sv)) {
                copy(row, col, su, sv);
            } else {
                zero(row, col);
            }
        }
    }
}

}  // namespace

void ReconstructionImpl::Undistort(const unsigned short* src, int width, int height,
                                   unsigned short* dst, bool depthLens) {
    // Nothing to resample for an empty (or negative) size.
    if (width <= 0 || height <= 0 || src == nullptr || dst == nullptr) return;
    const detail::LensParams lens = UndistortLens(m_calib, depthLens);
    const std::size_t w = static_cast<std::size_t>(width);
    if (depthLens) {
        ForEachSource(
            lens, width, height,
            [&](int row, int col, int su, int sv) { dst[row * w + col] = src[sv * w + su]; },
            [&](int row, int col) { dst[row * w + col] = 0; });
    } else {
        ForEachSource(
            lens, width, height,
            [&](int row, int col, int su, int sv) {
                const unsigned short* from = src + (sv * w + su) * kColorChannels;
                unsigned short* to = dst + (row * w + col) * kColorChannels;
                for (int k = 0; k < kColorChannels; ++k) to[k] = from[k];
            },
            [&](int row, int col) {
                unsigned short* to = dst + (row * w + col) * kColorChannels;
                for (int k = 0; k < kColorChannels; ++k) to[k] = 0;
            });
    }
}

void ReconstructionImpl::Undistort(cv::Mat src, int width, int height, cv::Mat dst,
                                   bool depthLens) {
    if (width <= 0 || height <= 0) return;
    // The matrices carry their own sizes, so an unsuitable one is refused
    // instead of being read or written past its end.
    const auto fits = [&](const cv::Mat& m) {
        return !m.empty() && m.type() == CV_8UC3 && m.dims == 2 && m.rows >= height &&
               m.cols >= width;
    };
    if (!fits(src) || !fits(dst)) return;
    const detail::LensParams lens = UndistortLens(m_calib, depthLens);
    ForEachSource(
        lens, width, height,
        [&](int row, int col, int su, int sv) {
            std::memcpy(dst.ptr<unsigned char>(row, col), src.ptr<unsigned char>(sv, su),
                        kMatChannels);
        },
        [&](int row, int col) { std::memset(dst.ptr<unsigned char>(row, col), 0, kMatChannels); });
}

}  // namespace zebapi

// The colour camera's 1920 x 1080 undistortion maps, built once per Init so
// that every colour frame is undistorted by a single remap.
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "frame/stream_geometry.h"
#include "geometry/lens_model.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

void ReconstructionImpl::GetRgbdRt() {
    const detail::LensParams lens = detail::ColorLensOf(m_calib);
    const cv::Mat K = (cv::Mat_<float>(3, 3) << lens.fx, 0.0f, lens.cx,  //
                       0.0f, lens.fy, lens.cy,                            //
                       0.0f, 0.0f, 1.0f);
    const cv::Mat D = (cv::Mat_<float>(5, 1) << lens.k1, lens.k2, lens.p1, lens.p2, lens.k3);
    // The new camera matrix is K itself, so the undistorted image keeps the
    // colour lens's focal lengths and principal point.
    cv::Mat mapX;
    cv::Mat mapY;
    cv::initUndistortRectifyMap(K, D, cv::Mat::eye(3, 3, CV_32F), K,
                                cv::Size(detail::kColorWidth, detail::kColorHeight), CV_32FC1,
                                mapX, mapY);
    // Replace the old maps only once both new ones exist.
    m_colorMapX = mapX;
    m_colorMapY = mapY;
}

}  // namespace zebapi

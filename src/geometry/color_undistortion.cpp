// The colour camera's 1920 x 1080 undistortion maps, built once per Init so
// that every colour frame is undistorted by a single remap, together with the
// integer table the registration looks them up through.
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "frame/stream_geometry.h"
#include "geometry/color_remap.h"
#include "geometry/lens_model.h"
#include "simd/remap_table.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

bool ColorRemapTable::BuiltFrom(const cv::Mat& x, const cv::Mat& y) const {
    auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.data != nullptr && a.data == b.data && a.u == b.u && a.rows == b.rows &&
               a.cols == b.cols && a.type() == b.type() && a.step[0] == b.step[0];
    };
    return entries != nullptr && same(mapX, x) && same(mapY, y);
}

std::unique_ptr<std::uint32_t[]> BuildColorRemapEntries(const cv::Mat& mapX, const cv::Mat& mapY) {
    const std::size_t cols = static_cast<std::size_t>(mapX.cols);
    std::unique_ptr<std::uint32_t[]> entries(new std::uint32_t[cols * mapX.rows]);
    for (int r = 0; r < mapX.rows; ++r) {
        BuildNearestRemapTable(mapX.ptr<float>(r), mapY.ptr<float>(r), cols, mapX.cols, mapX.rows,
                               entries.get() + cols * r);
    }
    return entries;
}

}  // namespace detail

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
    auto remap = std::make_shared<detail::ColorRemapTable>();
    remap->entries = detail::BuildColorRemapEntries(mapX, mapY);
    remap->plan = detail::BuildRemapPlan(remap->entries.get(), mapX.cols, mapX.rows);
    remap->mapX = mapX;
    remap->mapY = mapY;
    // Replace the old maps and table only once all of the new ones exist.
    m_colorMapX = mapX;
    m_colorMapY = mapY;
    m_colorRemap = std::move(remap);
}

}  // namespace zebapi

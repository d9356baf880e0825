// Pictures the tool writes: false colour with a legend in metres, grey
// renderings of 16-bit images, the registration overlay and the montage.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

// Depth in false colour (the library's Convert2RGB over its custom distance
// range) as BGR, with a legend bar from the library's palette (GetColorBar)
// on the right, labelled in metres.
cv::Mat FalseColourWithLegend(zebapi::Reconstruction& lib, unsigned short* depth, int width, int height);

// Palette entry of GetColorBar that shows distance `mm` the way Convert2RGB
// colours it over [minMm, maxMm]. The palette samples the renderer's ramps:
// entry 0 is its start (dark red) and entry 318 pure blue, where the
// renderer's ramps end (k = 893 of 1021); entries past 318 fade to the dark
// blue the renderer gives at and beyond the far end.
double PaletteEntryForDistance(double mm, double minMm, double maxMm);

// A 16-bit depth image as 8-bit grey, near bright, far dark, no depth black.
cv::Mat DepthToGrey(const cv::Mat& depth16, int minMm, int maxMm);

// The undistorted colour image with the registered depth laid over it in
// false colour where there is depth.
cv::Mat RegistrationOverlay(zebapi::Reconstruction& lib, const cv::Mat& colorBgr, const cv::Mat& registered16);

struct Panel {
    std::string title;
    cv::Mat image;  // 8-bit, one or three channels
};
// The panels side by side in rows of `columns`, each scaled to fit a
// `cellWidth` x `cellHeight` cell, titled above.
cv::Mat Montage(const std::vector<Panel>& panels, int columns, int cellWidth, int cellHeight);

}  // namespace zebrecon

// False-colour pictures of depth: the library's Convert2RGB over its custom
// distance range, as BGR, and a legend bar from the library's palette
// (GetColorBar) labelled in metres, either beside the picture or as a
// picture of its own, so that the false colour stays pixel-aligned with the
// depth image.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zebreconstruction/io/export.h"
#include "zebreconstruction/reconstruction.h"

namespace zebio {

// The depth image (CV_16UC1) in false colour, BGR, its own size.
ZEBIO_API cv::Mat FalseColour(zebapi::Reconstruction& library, const cv::Mat& depth);

// The legend alone: a picture `height` rows tall, the palette from near
// (top) to far (bottom) with ticks labelled in metres over the library's
// custom distance range, with enough decimals that no two labels read alike.
ZEBIO_API cv::Mat FalseColourLegend(zebapi::Reconstruction& library, int height);

// The legend's tick labels over [minMm, maxMm], near to far: both ends and
// round distances between them ("0.5 m", "3.000 m", "3.001 m").
ZEBIO_API std::vector<std::string> LegendLabels(int minMm, int maxMm);

// The false colour with the legend to its right.
ZEBIO_API cv::Mat FalseColourWithLegend(zebapi::Reconstruction& library, const cv::Mat& depth);

// Palette entry of GetColorBar that shows distance `mm` the way Convert2RGB
// colours it over [minMm, maxMm]. The palette samples the renderer's ramps:
// entry 0 is its start (dark red) and entry 318 pure blue, where the
// renderer's ramps end (k = 893 of 1021); entries past 318 fade to the dark
// blue the renderer gives at and beyond the far end.
ZEBIO_API double PaletteEntryForDistance(double mm, double minMm, double maxMm);

}  // namespace zebio

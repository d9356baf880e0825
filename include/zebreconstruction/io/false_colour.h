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

struct ZEBIO_API LegendTick {
    int mm;             // distance of the tick
    std::string label;  // "3.5 m", "3.001 m"
};

// The legend's ticks over [minMm, maxMm] (minMm < maxMm; none otherwise):
// both ends and at most about eight ticks between them, at a round step (1,
// 2 or 5 times a power of ten, in mm) and not crowding the ends. Every label
// has the same number of decimals, as many as the ends and the step need to
// be shown exactly (1 to 3), so that no two ticks read alike.
ZEBIO_API std::vector<LegendTick> LegendTicks(int minMm, int maxMm);

// The false colour with the legend to its right.
ZEBIO_API cv::Mat FalseColourWithLegend(zebapi::Reconstruction& library, const cv::Mat& depth);

// Palette entry of GetColorBar that shows distance `mm` the way Convert2RGB
// colours it over [minMm, maxMm]. The palette samples the renderer's ramps:
// entry 0 is its start (dark red) and entry 318 pure blue, where the
// renderer's ramps end (k = 893 of 1021); entries past 318 fade to the dark
// blue the renderer gives at and beyond the far end.
ZEBIO_API double PaletteEntryForDistance(double mm, double minMm, double maxMm);

}  // namespace zebio

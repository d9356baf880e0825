// Point colours from the colour camera through the library's Aligner.
#include "zebreconstruction/io/coloured_cloud.h"

#include <opencv2/imgproc.hpp>

#include "fail.h"

namespace zebio {

// Lets the aligner fill a BGR colour and a seen byte for each depth pixel, then reorders the
// colours to RGB.
void ColourPoints(const zebapi::Aligner& aligner, const cv::Mat& depth, const unsigned char* nv12, cv::Mat& rgb,
                  cv::Mat& seen) {
    if (!aligner.Ready()) Fail("", "no calibration to colour the points with");
    // The aligner gets a bare pointer with width and height, so rows must follow without gaps.
    CV_Assert(depth.type() == CV_16UC1 && depth.isContinuous());
    cv::Mat bgr(depth.size(), CV_8UC3);
    seen.create(depth.size(), CV_8UC1);
    aligner.ColorToDepth(depth.ptr<unsigned short>(), depth.cols, depth.rows, nv12, zebapi::COLOR_LAYOUT_NV12,
                         bgr.data, seen.data);
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
}

}  // namespace zebio

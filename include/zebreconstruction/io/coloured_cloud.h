// Colours for point clouds: each depth pixel's point takes the colour of the
// undistorted colour frame at the pixel centre it projects to, with the
// calibration's extrinsics and colour lens; a point the colour camera does
// not see (hidden behind a nearer surface, or outside its image) is marked.
// Built on the library's Aligner (colour onto depth with a depth test).
#pragma once

#include <opencv2/core.hpp>

#include "zebreconstruction/align.h"
#include "zebreconstruction/io/export.h"

namespace zebio {

// `depth`: CV_16UC1 in the calibration's orientation (see orientation.h);
// `nv12`: the 1920 x 1080 NV12 colour frame (kNv12Bytes bytes). Gives `rgb`
// (CV_8UC3, red, green, blue; 0, 0, 0 where unseen) and `seen` (CV_8UC1, 1
// where the colour camera sees the point), both of the depth image's size;
// usable as WritePointCloud's colours and mask. Throws IoError when the
// aligner has no calibration.
ZEBIO_API void ColourPoints(const zebapi::Aligner& aligner, const cv::Mat& depth, const unsigned char* nv12,
                            cv::Mat& rgb, cv::Mat& seen);

}  // namespace zebio

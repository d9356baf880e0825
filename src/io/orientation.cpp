// Turning depth images from the raw frame's orientation into the
// calibration's: a mirror about the axes the flip mode names.
#include "zebreconstruction/io/orientation.h"

namespace zebio {
namespace {

// cv::flip's code for a flip mode: 0 about the horizontal axis (top to
// bottom), 1 about the vertical axis (left to right), -1 both; 2 for none.
int FlipCode(zebapi::FlipMode flip) {
    switch (flip) {
        case zebapi::FLIP_VERTICAL: return 0;
        case zebapi::FLIP_HORIZONTAL: return 1;
        case zebapi::FLIP_BOTH: return -1;
        default: return 2;
    }
}

}  // namespace

cv::Mat ToCalibrationOrientation(const cv::Mat& image, zebapi::FlipMode flip) {
    const int code = FlipCode(flip);
    if (code == 2) return image.clone();
    cv::Mat out;
    cv::flip(image, out, code);
    return out;
}

void ToCalibrationOrientationInPlace(unsigned short* depth, int width, int height, zebapi::FlipMode flip) {
    const int code = FlipCode(flip);
    if (code == 2 || !depth || width <= 0 || height <= 0) return;
    cv::Mat image(height, width, CV_16UC1, depth);
    cv::flip(image, image, code);  // cv::flip works in place
}

}  // namespace zebio

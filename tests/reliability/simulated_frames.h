// Sensor frames for the reliability tests, from the raw-frame simulator: a
// sloping wall with a box in front of it, as the tag-mode stream (640 x 480
// and binned 320 x 240) and the single-frequency stream see it with the test
// calibrations, and an NV12 colour frame. The exact depth values are checked
// by the depth tests; here the frames only have to give many valid pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "zebreconstruction/reconstruction.h"

namespace zebtest {

// Four raw planes for a tag-mode depth image of 640 x 480 (binned false) or
// 320 x 240 (binned true), for the 640-wide record `full`.
std::vector<std::uint16_t> TagModeFrame(const zebapi::CameraCalibrationParam& full, bool binned);
// One raw plane at 40 MHz for a 320 x 240 depth image, 25 degrees C.
std::vector<std::uint16_t> SingleFreqFrame(const zebapi::CameraCalibrationParam& full,
                                           zebapi::DeviceType device);
// An NV12 frame: luma plane then interleaved chroma.
std::vector<unsigned char> Nv12Frame(int width = 1920, int height = 1080);

}  // namespace zebtest

// Synthetic sensor frames for the reliability tests: a sloping scene seen
// by the tag-mode and the single-frequency stream, and an NV12 colour frame.
// The content only has to give many valid, varied depth pixels; the exact
// depth values are checked by the depth tests, not here.
#pragma once

#include <cstdint>
#include <vector>

namespace zebtest {

// Four raw planes (frequency 2 in planes 0-1, frequency 1 in planes 2-3) of
// 2W x 2H samples each for a W x H tag-mode depth image.
std::vector<std::uint16_t> TagModeFrame(int width, int height);
// One raw plane of 2W x 2H samples at 40 MHz, with a sensor temperature
// code of 296 (25 degrees C) in samples 188 and 190.
std::vector<std::uint16_t> SingleFreqFrame(int width, int height);
// A 1920 x 1080 NV12 frame: luma plane then interleaved chroma.
std::vector<unsigned char> Nv12Frame(int width = 1920, int height = 1080);

}  // namespace zebtest

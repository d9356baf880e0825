// Frame sizes and modulation frequencies of the two stream layouts, and the
// colour camera's fixed frame size.
#pragma once

#include "zebreconstruction/reconstruction.h"

namespace zebapi {
namespace detail {

constexpr int kVgaWidth = 640;
constexpr int kVgaHeight = 480;
constexpr int kQvgaWidth = 320;
constexpr int kQvgaHeight = 240;
constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;
constexpr int kColorPixels = kColorWidth * kColorHeight;

constexpr int kDualFreq1Hz = 80000000;
constexpr int kDualFreq2Hz = 100000000;
constexpr int kSingleFreqHz = 40000000;

// Half the speed of light, mm/s.
constexpr double kHalfLightSpeedMmPerS = 1.5e11;
// 1.5e11 / (2 * 3.141592653): mm of distance per radian of phase, times Hz.
constexpr double kPhaseToMmTimesHz = 23873241468.266193;

struct StreamGeometry {
    int width;
    int height;
    int freq1Hz;
    int freq2Hz;
    int pixels() const { return width * height; }
};

// Only stream 5 is told apart; every other value is the VGA dual-frequency stream.
inline bool IsSingleFreq(StreamType stream) { return stream == STREAM_QVGA_SINGLE_FREQ; }

inline StreamGeometry GeometryOf(StreamType stream) {
    if (IsSingleFreq(stream)) return {kQvgaWidth, kQvgaHeight, kSingleFreqHz, kSingleFreqHz};
    return {kVgaWidth, kVgaHeight, kDualFreq1Hz, kDualFreq2Hz};
}

}  // namespace detail
}  // namespace zebapi

// Raw sensor frames of a built-in scene through the project's raw-frame
// simulator, with a per-pixel ambient level so that the infrared image
// shows the scene.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "scene.h"
#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

struct SimulationSetup {
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::CameraCalibrationParam full;  // the 640-wide record Init gets (tables, frequencies)
    bool binned = false;                  // dual-frequency stream only: 320 x 240 frames
    zebapi::FlipMode flip = zebapi::FLIP_NONE;
    float temperatureC = 25.0f;
    float noise = 0.0f;  // Gaussian sample noise, counts
    unsigned seed = 1;
};

struct SimulatedFrame {
    int width = 0, height = 0;            // depth image size
    std::vector<std::uint16_t> raw;       // one plane or the four tag-mode planes
    cv::Mat truthDepthMm;                 // CV_32FC1, depth along the optical axis
};

// Renders the scene through the simulated camera's rays and synthesises
// the raw frame that shows it.
SimulatedFrame SimulateFrame(const Scene& scene, const SimulationSetup& setup);

}  // namespace zebrecon

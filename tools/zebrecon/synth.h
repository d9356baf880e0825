// The simulator (sim/, zebsim) as the demo and the simulate subcommand use
// it: the built-in scenes by name, and one setup's raw frame with its true
// depth and the matching NV12 colour frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scene.h"
#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

// zebsim::RoomScene() for "room", zebsim::WallScene(wallDistanceMm) for
// "wall"; throws ToolError on another name.
zebsim::Scene SceneByName(const std::string& name, double wallDistanceMm);

struct SimulationSetup {
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::CameraCalibrationParam full;  // the 640-wide record Init gets (tables, frequencies, lenses)
    bool binned = false;                  // dual-frequency stream only: 320 x 240 frames
    zebapi::FlipMode flip = zebapi::FLIP_NONE;
    float temperatureC = 25.0f;
    float noise = 0.0f;  // Gaussian sample noise, counts
    unsigned seed = 1;
};

struct SimulatedFrame {
    int width = 0, height = 0;       // depth image size
    std::vector<std::uint16_t> raw;  // one plane or the four tag-mode planes
    cv::Mat truthDepthMm;            // CV_32FC1, depth along the optical axis
    cv::Mat truthPointsMm;           // CV_32FC3, the point each pixel sees (0 where none)
};

SimulatedFrame SimulateFrame(const zebsim::Scene& scene, const SimulationSetup& setup);

// The 1920 x 1080 NV12 frame the colour camera of `setup.full` records.
std::vector<std::uint8_t> SimulateColorFrame(const zebsim::Scene& scene, const SimulationSetup& setup);

}  // namespace zebrecon

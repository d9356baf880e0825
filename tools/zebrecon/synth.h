// Raw sensor frames of a known scene, through the project's raw-frame
// simulator: the inverse of the camera's per-pixel depth model.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

struct SynthesisRequest {
    cv::Mat depthMm;       // CV_32FC1, W x H depth image along the optical axis, 0 = nothing
    cv::Mat reflectivity;  // CV_32FC1, W x H, 0..1
    zebapi::CameraCalibrationParam binned;
    zebapi::CameraCalibrationParam full;
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    float temperatureC = 25.0f;
    float noise = 0.0f;  // standard deviation of sample noise, raw counts
    unsigned seed = 1;
};

// The raw frame (one plane, or the four tag-mode planes) of 2W x 2H samples
// per plane. Throws ToolError when the tool was built without the simulator.
std::vector<std::uint16_t> SynthesiseRaw(const SynthesisRequest& request);

}  // namespace zebrecon

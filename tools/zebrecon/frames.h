// The recorded frames of the subcommands that process raw frames (depth,
// cloud, register, colorize): checking every input before anything is
// written, output names and the point-cloud writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calib_yaml.h"
#include "frame_options.h"
#include "library.h"
#include "tool_io.h"

namespace zebrecon {

// One recorded frame, checked and ready to process (path, stem, layout,
// stream, device, flip, colour frame, timestamp).
using Frame = zebio::RecordedFrame;

// The checked frames and the calibration to process them with.
struct FrameJob {
    std::vector<Frame> frames;
    std::optional<CalibrationSet> calibration;  // none: the built-in defaults of SetType
};

// Lists and checks every frame named by the options (file size against the
// stream, sidecars, the calibration file) and throws ToolError on the first
// problem, before any output exists.
FrameJob PrepareFrames(const FrameOptions& options);

// "<outDir>/<stem><suffix>"
std::string OutputPath(const FrameOptions& options, const Frame& frame, const std::string& suffix);

// Writes the point cloud of `depth` (a frame just computed, so that the
// library's frame size matches it, in the calibration's orientation) as the
// library's ASCII PLY file at `path`, through SavePointCloud, atomically.
// The seconds spent in GetCloudPoint and in SavePointCloud are added to
// the optional counters.
void WritePointCloud(const std::string& path, const unsigned short* depth, int width, int height,
                     double* cloudSeconds = nullptr, double* saveSeconds = nullptr);

}  // namespace zebrecon

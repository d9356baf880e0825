// The frame loop shared by the subcommands that process recorded raw frames
// (depth, cloud, register, colorize): options, checking every input before
// anything is written, setting up the library, and the progress bar.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "calib_yaml.h"
#include "tool_io.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebrecon {

// The library's single instance, with the members outside the interface.
zebapi::ReconstructionImpl& Library();

struct FrameOptions {
    std::string input;      // a raw file or a directory of *.raw files
    std::string outDir = ".";
    std::string calibPath;  // calibration YAML; the built-in defaults when empty
    std::string stream;     // overrides the sidecar
    std::string device;
    std::string flip;
    bool noFilter = false;  // switch the depth post-filter off
};

// Registers the options of FrameOptions on a subcommand.
void AddFrameOptions(CLI::App& command, FrameOptions& options);

// One recorded frame, checked and ready to process.
struct Frame {
    std::string path;
    std::string stem;  // output files are named after it
    RawLayout layout;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::FlipMode flip = zebapi::FLIP_NONE;
};

// The checked frames and the calibration to process them with.
struct FrameJob {
    std::vector<Frame> frames;
    std::optional<CalibrationSet> calibration;  // none: the built-in defaults of SetType
};

// Lists and checks every frame named by the options (file size against the
// stream, sidecars, the calibration file) and throws ToolError on the first
// problem, before any output exists.
FrameJob PrepareFrames(const FrameOptions& options);

// Called once per frame with the raw samples and the new depth image
// (frame.layout.width x height, owned by the loop).
using FrameAction = std::function<void(const Frame& frame, const std::vector<std::uint16_t>& raw,
                                       unsigned short* depth)>;

// Creates the output directory, runs CalculateDepth on every frame and
// hands the result to `action`, drawing the progress bar and printing the
// frame rate at the end.
void RunFrames(const FrameOptions& options, const FrameJob& job, const std::string& what,
               const FrameAction& action);

// "<outDir>/<stem><suffix>"
std::string OutputPath(const FrameOptions& options, const Frame& frame, const std::string& suffix);

// Writes the point cloud of `depth` (a frame just computed, so that the
// library's frame size matches it) as an ASCII PLY file at `path`, through
// SavePointCloud under a temporary name and an atomic rename.
// The seconds spent in GetCloudPoint and in SavePointCloud are added to
// the optional counters.
void WritePointCloud(const std::string& path, const unsigned short* depth, int width, int height,
                     double* cloudSeconds = nullptr, double* saveSeconds = nullptr);

}  // namespace zebrecon

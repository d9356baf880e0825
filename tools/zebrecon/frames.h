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
#include "zebreconstruction/io/recording.h"

namespace zebrecon {

// One recorded frame, checked and ready to process: the file library's
// frame and where it is in the job's recording.
struct Frame : zebio::RecordedFrame {
    std::size_t index = 0;  // in FrameJob::recording
};

// A frame that cannot be processed, and why ("<file>: <what>").
using FrameFailure = zebio::RejectedFrame;

// The checked frames and the calibration to process them with.
struct FrameJob {
    zebio::Recording recording;  // every input as one recording; frames are read through it
    std::vector<Frame> frames;
    std::optional<CalibrationSet> calibration;  // none: the built-in defaults of SetType
    std::string calibrationPath;                // the file it was read from
    bool calibrationFound = false;              // calib.yaml beside the frames, without --calib
    std::vector<FrameFailure> rejected;         // bad frames left out under --keep-going
};

// Opens the inputs named by the options (globs expanded) as one recording
// of the file library, which lists every frame (each input in turn, each
// file once), keeps those of the --frames range and checks them (file size
// against the stream, sidecars, the calibration file and its stream and
// camera model); throws ToolError on the first problem, before any output
// exists. Under --keep-going a bad frame is only listed in `rejected`.
// Without --calib the calibration is calib.yaml beside the frames, if any.
// Entries named like frames that are none are reported as warnings.
FrameJob PrepareFrames(const FrameOptions& options);

// "<outDir>/<stem><suffix>"
std::string OutputPath(const FrameOptions& options, const Frame& frame, const std::string& suffix);

// Writes the point cloud of `depth` (a frame just computed, so that the
// library's frame size matches it, in the calibration's orientation) as the
// library's ASCII PLY file at `path`, through SavePointCloud, atomically
// with every write checked.
// The seconds spent in GetCloudPoint and in SavePointCloud are added to
// the optional counters.
void WritePointCloud(const std::string& path, const unsigned short* depth, int width, int height,
                     double* cloudSeconds = nullptr, double* saveSeconds = nullptr);

}  // namespace zebrecon

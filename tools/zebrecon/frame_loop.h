// The frame loop shared by the subcommands that process recorded raw frames:
// the output directory and its lock, frames already done (--skip-existing),
// setting up the library, computing each frame's depth in this process or
// in worker processes (-j), the progress bar and the report of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frames.h"

namespace zebrecon {

// Called once per frame with the raw samples and the new depth image
// (frame.layout.width x height, owned by the loop).
using FrameAction = std::function<void(const Frame& frame, const std::vector<std::uint16_t>& raw,
                                       unsigned short* depth)>;

struct FrameCommand {
    std::string name;  // "depth": the progress bar, the report
    // Every file the action writes for a frame. A frame is done when all
    // of them exist; a frame that fails or is cut short loses all of them.
    std::function<std::vector<std::string>(const Frame&)> outputs;
    // Optional: checks what a frame needs beyond its raw file before any
    // output is written (throws ToolError).
    std::function<void(const Frame&)> check;
    FrameAction action;
};

// Runs the command on every frame of the job and reports the run (per-frame
// lines with the share of valid depth, warnings for empty frames, the
// frame rate without the set-up time, or the --json summary). Returns when
// every frame is done. Throws ToolError when a frame fails without
// --keep-going, ExitStatus(2) when frames failed under it, and ends the
// process as the signal would when it is stopped (after the frames in
// progress are finished and the report is printed).
void RunFrames(const FrameOptions& options, const FrameJob& job, const FrameCommand& command);

// A whole frame command: checks the output directory, lists and checks the
// frames (PrepareFrames) and runs them. With --json a run refused before
// its first frame still prints a JSON document, with the error.
void RunFrameCommand(const FrameOptions& options, const FrameCommand& command);

}  // namespace zebrecon

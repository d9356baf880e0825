// The frame loop shared by the subcommands that process recorded raw frames:
// setting up the library, computing each frame's depth, and the progress bar.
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

// Creates the output directory, runs CalculateDepth on every frame and
// hands the result to `action`, drawing the progress bar and printing the
// frame rate at the end.
void RunFrames(const FrameOptions& options, const FrameJob& job, const std::string& what,
               const FrameAction& action);

}  // namespace zebrecon

// What a frame command tells its user: a line per frame with its share of
// valid depth, warnings for frames without depth, the failed frames, the
// closing line with the frame rate, or all of it as one JSON document.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame_workers.h"
#include "frames.h"

namespace zebrecon {

struct RunRecord {
    std::string command;
    const FrameJob* job = nullptr;
    std::vector<FrameResult> results;           // one per job->frames entry
    std::vector<std::vector<std::string>> outputs;  // the files of each frame
    int workers = 1;
    double setupSeconds = 0;       // from the start to the first frame: library set-up, workers
    double processingSeconds = 0;  // from then to the end
    int stopSignal = 0;            // the signal that stopped the run, or 0
    bool stoppedByFailure = false;  // a frame failed without --keep-going

    std::size_t Count(FrameResult::Status status) const;
    std::size_t Processed() const;  // frames done or failed in this run
    double FramesPerSecond() const;
    int ExitCode() const;  // 0, 1, 2, or 128 + signal
};

// The JSON summary (one document, ending with a newline).
std::string RunJson(const RunRecord& record);

// The JSON document of a run refused before its first frame.
std::string RefusedRunJson(const std::string& command, const std::string& error);

// "frame_0000.raw: 97.3 % valid depth" and, with `verbose`, the frame's
// settings and time.
std::string FrameLine(const Frame& frame, const FrameResult& result, bool verbose);

// "<path>: no valid depth in this frame ...", for a warning, or empty when
// the frame has depth.
std::string EmptyFrameWarning(const Frame& frame, const FrameResult& result);

// The closing line: "<command>: N frames in T s (F fps), set-up S s, J workers".
std::string ClosingLine(const RunRecord& record);

// Text with the characters JSON needs escaped, in quotes.
std::string JsonString(const std::string& text);

}  // namespace zebrecon

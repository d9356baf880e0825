// Worker processes for the frame commands: the parent, set up once, forks N
// workers; each has its own library instance (its copy of the process) and
// asks for the next frame when it is done with one, so the frames are shared
// out as they go. A worker holds no state between frames that reaches its
// outputs, so which worker computes a frame does not change its files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zebrecon {

// What became of one frame.
struct FrameResult {
    enum class Status { kPending, kDone, kFailed, kSkipped };
    Status status = Status::kPending;
    double validShare = -1;  // share of pixels with a depth, 0..1; -1 when not computed
    double seconds = 0;      // reading, computing and writing the frame
    std::string error;       // "<file>: <what>" for a failed frame
};

struct WorkerCallbacks {
    // Run in each worker before it asks for its first frame (little to do
    // when the parent set the library up before the fork; it tries again
    // when that failed).
    std::function<void()> setUp;
    // Run in a worker for the frame of that index; catches its own errors.
    std::function<FrameResult(std::size_t index)> process;
    // Run in the parent when the first worker is ready.
    std::function<void()> onFirstReady;
    // Run in the parent for every frame that ends; returns false to hand
    // out no further frames.
    std::function<bool(std::size_t index, const FrameResult& result)> onResult;
    // Run in the parent when a worker died while it processed the frame:
    // the frame's outputs may be incomplete. `pid` is the worker's.
    std::function<void(std::size_t index, int pid)> onLost;
};

// Processes the frames `todo` in `workers` worker processes until all are
// done, onResult refuses more, or a stop signal arrives (StopRequested);
// the frames in progress are always finished. A worker that dies fails its
// frame (reported through onResult) and is replaced while frames remain.
void RunInWorkers(int workers, const std::vector<std::size_t>& todo, const WorkerCallbacks& callbacks);

// The cores this process may run on.
int AvailableCores();

}  // namespace zebrecon

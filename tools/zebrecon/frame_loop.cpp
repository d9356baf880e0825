// The frame loop of the recorded-frame subcommands: brings the library to
// each frame's camera model and stream, computes its depth and hands it to
// the subcommand's action, here or in worker processes, and reports the run.
#include "frame_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "frame_workers.h"
#include "library.h"
#include "progress.h"
#include "run_report.h"
#include "signals.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/directory_lock.h"

namespace zebrecon {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a subcommand's action over a list of recorded frames and accounts for every one of them.
// RunFrameCommand prepares the job, RunFrames drops frames that fail the command's own check, and
// RunLocked works through the rest while it holds the output lock. ProcessFrame does the work on
// one frame, either in this process or in a forked worker, and both ways report to the same
// onResult callback in the parent. Results and output names sit in the RunRecord under the frame's
// index in job.frames, so that list must not change once RunLocked has begun. The closing report,
// the error list and the way the run ends are all derived from that record.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

// Brings the library to the frame's camera model and stream, re-initialising
// only when they change.
class LibrarySetup {
public:
    // Both arguments are kept as references, so they must outlive this object.
    LibrarySetup(const FrameOptions& options, const std::optional<CalibrationSet>& calibration)
        : m_options(options), m_calibration(calibration) {}

    // m_ready is set after the library calls, so a first set-up that throws is tried again for the
    // next frame. The trial set-up before the clock starts relies on this to have its error
    // reported with a frame.
    void For(const Frame& frame) {
        zebapi::ReconstructionImpl& lib = Library();
        if (!m_ready || frame.stream != m_stream || frame.device != m_device) {
            lib.SetType(frame.device, frame.stream);
            if (m_calibration) lib.Init(m_calibration->binned, m_calibration->full);
            lib.OpenFilter(!m_options.noFilter);
            m_stream = frame.stream;
            m_device = frame.device;
            m_ready = true;
        }
        // The orientation is not part of the comparison above, so it is set for each frame;
        // otherwise a frame would inherit the flip of the one before it.
        lib.SetFlipMode(frame.flip);
    }

private:
    const FrameOptions& m_options;
    const std::optional<CalibrationSet>& m_calibration;
    bool m_ready = false;
    zebapi::StreamType m_stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::DeviceType m_device = zebapi::DEVICE_MODEL_GENERIC;
};

// Removes the files of a frame that did not get all of them. Only files:
// whatever else holds one of the names is not the tool's. Nothing more can
// be done about a file that cannot be removed while a frame fails.
void RemoveOutputs(const std::vector<std::string>& outputs) {
    try {
        zebio::RemoveFiles(outputs);
    } catch (const ToolError&) {
    }
}

// Four pixels 0, 1, 500 and 800 give 2 / 4 = 0.5. An image without pixels gives 0 instead of a
// division by zero.
double ValidShare(const unsigned short* depth, std::size_t pixels) {
    std::size_t valid = 0;
    // 0 is no depth and 1 a saturated pixel.
    for (std::size_t i = 0; i < pixels; ++i) valid += depth[i] > 1;
    return pixels ? static_cast<double>(valid) / static_cast<double>(pixels) : 0.0;
}

// Reads and processes one frame; `raw` is the buffer of the raw samples,
// reused from frame to frame.
FrameResult ProcessFrame(LibrarySetup& setup, const FrameJob& job, const Frame& frame, const FrameCommand& command,
                         const std::vector<std::string>& outputs, std::vector<std::uint16_t>& raw) {
    const auto start = Clock::now();
    FrameResult result;
    try {
        setup.For(frame);
        job.recording.ReadFrame(frame.index, raw);
        unsigned short* depth = nullptr;
        Library().CalculateDepth(raw.data(), &depth, frame.layout.width, frame.layout.height);
        std::unique_ptr<unsigned short, ArrayDeleter<unsigned short>> owned(depth);
        if (!depth) Fail(frame.path, "the library returned no depth image");
        result.validShare =
            ValidShare(depth, static_cast<std::size_t>(frame.layout.width) * static_cast<std::size_t>(frame.layout.height));
        command.action(frame, raw, depth);
        result.status = FrameResult::Status::kDone;
    } catch (const ToolError& e) {
        result.error = e.what();
    } catch (const cv::Exception& e) {
        result.error = frame.path + ": OpenCV: " + e.err;
    } catch (const std::exception& e) {
        result.error = frame.path + ": " + e.what();
    }
    if (result.status != FrameResult::Status::kDone) {
        result.status = FrameResult::Status::kFailed;
        RemoveOutputs(outputs);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

// The reason of a failed frame, naming the frame first.
std::string FailureText(const std::string& path, const std::string& reason) {
    // rfind() from position 0 can match only at the start, which makes it a prefix test. With path
    // a.raw, "too short" becomes "a.raw: too short", while "a.raw: too short" stays as it is.
    return reason.rfind(path, 0) == 0 ? reason : path + ": " + reason;
}

// Runs the frames and fills the record; the output directory stays locked
// meanwhile.
void RunLocked(const FrameOptions& options, FrameJob& job, const FrameCommand& command, RunRecord& record) {
    const auto start = Clock::now();
    EnsureDirectory(options.outDir);
    // Stop signals are deferred before the lock file exists: the default
    // handler ends the process at once, which would leave the file behind.
    DeferStopSignals();
    const zebio::DirectoryLock lock(options.outDir, "zebrecon");

    record.results.assign(job.frames.size(), FrameResult{});
    record.outputs.clear();
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < job.frames.size(); ++i) {
        record.outputs.push_back(command.outputs(job.frames[i]));
        const std::vector<std::string>& outputs = record.outputs.back();
        if (options.skipExisting && std::all_of(outputs.begin(), outputs.end(), zebio::IsCompleteFile))
            record.results[i].status = FrameResult::Status::kSkipped;
        else
            todo.push_back(i);
    }
    const bool talk = !options.quiet && !options.json;
    if (talk) {
        if (job.calibrationPath.empty())
            std::printf("calibration: the built-in defaults of the camera model (no --calib, no calib.yaml beside "
                        "the frames)\n");
        else
            std::printf("calibration: %s%s\n", job.calibrationPath.c_str(),
                        job.calibrationFound ? " (found beside the frames)" : "");
        const std::size_t skipped = record.Count(FrameResult::Status::kSkipped);
        if (skipped > 0)
            std::printf("skipping %zu %s whose outputs exist\n", skipped, skipped == 1 ? "frame" : "frames");
    }

    int workers = options.jobs > 0 ? options.jobs : AvailableCores();
    workers = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(workers, todo.size())));
    record.workers = workers;

    LibrarySetup setup(options, job.calibration);
    std::vector<std::uint16_t> raw;
    Progress progress(todo.size(), command.name, !options.quiet);
    Clock::time_point clockStart = start;
    const auto onResult = [&](std::size_t index, const FrameResult& result) {
        record.results[index] = result;
        const Frame& frame = job.frames[index];
        progress.Clear();
        if (result.status == FrameResult::Status::kDone) {
            if (talk) std::printf("%s\n", FrameLine(frame, result, options.verbose > 0).c_str());
            const std::string warning = EmptyFrameWarning(frame, result);
            if (!warning.empty()) std::fprintf(stderr, "zebrecon: warning: %s\n", warning.c_str());
        } else if (options.keepGoing && options.verbose > 0) {
            std::fprintf(stderr, "zebrecon: error: %s\n", FailureText(frame.path, result.error).c_str());
        }
        std::fflush(stdout);
        progress.Step();
        if (result.status == FrameResult::Status::kFailed && !options.keepGoing) {
            record.stoppedByFailure = true;
            return false;
        }
        return true;
    };

    // The library is set up for the first frame here, also before the
    // workers are forked: each starts with its own copy of the set-up
    // instance instead of building the tables again, all at once.
    if (!todo.empty()) {
        try {
            setup.For(job.frames[todo.front()]);
        } catch (...) {
            // Reported with the frame, which sets up again.
        }
    }
    if (workers == 1) {
        clockStart = Clock::now();
        progress.Restart();
        for (std::size_t index : todo) {
            if (StopRequested()) break;
            if (!onResult(index, ProcessFrame(setup, job, job.frames[index], command, record.outputs[index], raw))) break;
        }
    } else {
        WorkerCallbacks callbacks;
        callbacks.setUp = [&] { setup.For(job.frames[todo.front()]); };
        callbacks.process = [&](std::size_t index) {
            return ProcessFrame(setup, job, job.frames[index], command, record.outputs[index], raw);
        };
        callbacks.onFirstReady = [&] {
            clockStart = Clock::now();
            progress.Restart();
        };
        callbacks.onResult = onResult;
        callbacks.onLost = [&](std::size_t index, int) {
            RemoveOutputs(record.outputs[index]);
            // The worker has been reaped, so the clean-up of temporaries
            // whose process is gone takes exactly its files and keeps those
            // of live workers.
            zebio::RemoveStaleTemporariesBeside(record.outputs[index]);
        };
        RunInWorkers(workers, todo, callbacks);
    }
    const auto end = Clock::now();
    progress.End();
    record.setupSeconds = std::chrono::duration<double>(clockStart - start).count();
    record.processingSeconds = std::chrono::duration<double>(end - clockStart).count();
    record.stopSignal = StopRequested();
}

}  // namespace

void RunFrames(const FrameOptions& options, const FrameJob& prepared, const FrameCommand& command) {
    // The job is copied because rejected frames are moved out of its list. The record points at
    // this copy, so both live until the function ends.
    FrameJob job = prepared;
    RunRecord record;
    record.command = command.name;
    record.job = &job;
    try {
        CheckOutputDirectory(options.outDir, "--out");
        // What each frame needs beyond its raw file, before any output exists.
        if (command.check) {
            std::vector<Frame> checked;
            for (const Frame& frame : job.frames) {
                try {
                    command.check(frame);
                    checked.push_back(frame);
                } catch (const ToolError& e) {
                    // The rethrown error reaches the outer handler, which still prints the JSON
                    // document for the refused run.
                    if (!options.keepGoing) throw;
                    job.rejected.push_back({frame.path, e.what()});
                }
            }
            job.frames = std::move(checked);
        }
        RunLocked(options, job, command, record);
    } catch (const ToolError& e) {
        // Refused before the first frame (output directory, lock, workers).
        if (options.json) std::fputs(RefusedRunJson(command.name, e.what()).c_str(), stdout);
        throw;
    }

    if (options.json) std::fputs(RunJson(record).c_str(), stdout);
    else if (!options.quiet) std::printf("%s\n", ClosingLine(record).c_str());
    // EndAsSignalled below ends the process, so buffered report text has to be written out first.
    std::fflush(stdout);

    // Rejected frames are no longer in job.frames and have to be added to both sums: 10 frames
    // with 2 rejected and 1 failed give 3 of 10.
    const std::size_t failed = record.Count(FrameResult::Status::kFailed) + job.rejected.size();
    const std::size_t total = job.frames.size() + job.rejected.size();
    if (record.stopSignal != 0) {
        std::fprintf(stderr,
                     "zebrecon: error: stopped by %s after %zu of %zu frames; every frame written has all its "
                     "outputs (resume with --skip-existing)\n",
                     SignalName(record.stopSignal), record.Count(FrameResult::Status::kDone), total);
        EndAsSignalled(record.stopSignal);
    }
    if (record.stoppedByFailure) {
        // Picks the first failed frame in list order, which with several workers need not be the
        // one that failed first.
        for (std::size_t i = 0; i < job.frames.size(); ++i)
            if (record.results[i].status == FrameResult::Status::kFailed) throw ToolError(record.results[i].error);
    }
    if (failed > 0) {
        // Every bad frame, together at the end.
        for (const FrameFailure& rejected : job.rejected)
            std::fprintf(stderr, "zebrecon: error: %s\n", FailureText(rejected.path, rejected.reason).c_str());
        for (std::size_t i = 0; i < job.frames.size(); ++i)
            if (record.results[i].status == FrameResult::Status::kFailed)
                std::fprintf(stderr, "zebrecon: error: %s\n",
                             FailureText(job.frames[i].path, record.results[i].error).c_str());
        std::fprintf(stderr, "zebrecon: error: %zu of %zu frames failed\n", failed, total);
        throw ExitStatus(2);
    }
}

void RunFrameCommand(const FrameOptions& options, const FrameCommand& command) {
    FrameJob job;
    try {
        CheckOutputDirectory(options.outDir, "--out");
        job = PrepareFrames(options);
    } catch (const ToolError& e) {
        if (options.json) std::fputs(RefusedRunJson(command.name, e.what()).c_str(), stdout);
        throw;
    }
    // Called outside the try block because RunFrames prints its own JSON for a refused run; inside
    // it, the document would appear twice.
    RunFrames(options, job, command);
}

}  // namespace zebrecon

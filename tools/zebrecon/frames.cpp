// The recorded frames of a run: every input is checked before the first
// output is written, so bad input never leaves partial results behind.
#include "frames.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "frame_selection.h"
#include "library.h"
#include "zebreconstruction/io/point_cloud_files.h"

namespace zebrecon {

// Turns the option strings into a recording request, opens the recording, copies its findings into
// the job and then builds the frame list. An empty option leaves its field as RecordingOptions
// initialises it.
FrameJob PrepareFrames(const FrameOptions& options) {
    zebio::RecordingOptions recording;
    if (!options.stream.empty()) recording.overrides.stream = ParseStream(options.stream, "--stream");
    if (!options.device.empty()) recording.overrides.device = ParseDevice(options.device, "--device");
    if (!options.flip.empty()) recording.overrides.flip = ParseFlip(options.flip, "--flip");
    if (!options.frames.empty()) recording.frames = ParseFrameRange(options.frames);
    recording.framesOrigin = "--frames " + options.frames;
    recording.calibrationFile = options.calibPath;
    recording.useCalibration = true;
    recording.keepBadFrames = options.keepGoing;

    FrameJob job;
    job.recording = zebio::Recording::Open(ExpandPatterns(options.inputs), recording);
    // Skipped entries are printed and then forgotten: they don't enter job.rejected, so they
    // affect neither the frame counts nor the exit status.
    for (const std::string& why : job.recording.skipped())
        std::fprintf(stderr, "zebrecon: warning: %s (skipped)\n", why.c_str());
    job.calibration = job.recording.calibration();
    job.calibrationPath = job.recording.calibrationPath();
    job.calibrationFound = job.recording.calibrationFound();
    job.rejected = job.recording.rejected();

    // Outputs are named after the frame: two frames of one name would
    // overwrite each other's results.
    std::map<std::string, std::string> byStem;
    for (std::size_t i = 0; i < job.recording.size(); ++i) {
        Frame frame;
        // Assigns the base part alone, so the index has to be set separately; it leads back from a
        // Frame to its entry in job.recording.
        static_cast<zebio::RecordedFrame&>(frame) = job.recording.frame(i);
        frame.index = i;
        // emplace leaves an existing entry untouched, so on a clash `at` still holds the earlier
        // frame's path and the message can name both files.
        const auto [at, inserted] = byStem.emplace(frame.stem, frame.path);
        if (!inserted)
            Fail(frame.path, "has the same name as " + at->second + ", so their outputs would overwrite each other");
        // The move comes last because the map and the error message read frame.stem and frame.path
        // first.
        job.frames.push_back(std::move(frame));
    }
    return job;
}

// The suffix follows the stem directly, so it must bring its own separator and extension: stem
// frame_0000 with suffix _x.ply gives frame_0000_x.ply.
std::string OutputPath(const FrameOptions& options, const Frame& frame, const std::string& suffix) {
    return zebio::JoinPath(options.outDir, frame.stem + suffix);
}

void WritePointCloud(const std::string& path, const unsigned short* depth, int width, int height,
                     double* cloudSeconds, double* saveSeconds) {
    using Clock = std::chrono::steady_clock;
    zebapi::ReconstructionImpl& lib = Library();
    // Both factors are widened before multiplying, so the product is not limited to the range of
    // int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Three floats for each pixel: 640 x 480 needs 921600. The array starts uninitialised and
    // GetCloudPoint fills it.
    std::unique_ptr<float[]> points(new float[3 * count]);
    const auto start = Clock::now();
    lib.GetCloudPoint(depth, points.get(), width, height);
    const auto computed = Clock::now();
    // SavePointCloud writes as many points as the last frame had pixels.
    if (lib.m_width != width || lib.m_height != height)
        Fail(path, "point cloud of " + std::to_string(width) + " x " + std::to_string(height) +
                       " does not match the library's frame size");
    zebio::SavePointCloudChecked(lib, points.get(), path);
    const auto saved = Clock::now();
    // The counters are added to, not set, so a caller can total several frames; a throw above
    // leaves them unchanged.
    if (cloudSeconds) *cloudSeconds += std::chrono::duration<double>(computed - start).count();
    if (saveSeconds) *saveSeconds += std::chrono::duration<double>(saved - computed).count();
}

}  // namespace zebrecon

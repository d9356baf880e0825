// The recorded frames of a run: every input is checked before the first
// output is written, so bad input never leaves partial results behind.
#include "frames.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "library.h"
#include "zebreconstruction/io/point_cloud_files.h"

namespace zebrecon {

FrameJob PrepareFrames(const FrameOptions& options) {
    FrameJob job;
    zebio::RecordingOptions recording;
    StreamSpec& flags = recording.overrides;
    if (!options.stream.empty()) flags.stream = ParseStream(options.stream, "--stream");
    if (!options.device.empty()) flags.device = ParseDevice(options.device, "--device");
    if (!options.flip.empty()) flags.flip = ParseFlip(options.flip, "--flip");
    if (!options.calibPath.empty()) job.calibration = ReadCalibrationFile(options.calibPath);
    if (job.calibration) {
        recording.fallbackStream = job.calibration->stream;
        recording.fallbackDevice = job.calibration->device;
    }
    const zebio::Recording frames = zebio::Recording::Open(options.input, recording);
    for (const std::string& skipped : frames.skipped())
        std::fprintf(stderr, "zebrecon: warning: %s (skipped)\n", skipped.c_str());
    for (const Frame& frame : frames.frames()) {
        if (job.calibration && job.calibration->stream && *job.calibration->stream != frame.stream)
            Fail(options.calibPath, "calibration for the " + StreamName(*job.calibration->stream) +
                                        "-frequency stream, but " + frame.path + " is a " +
                                        StreamName(frame.stream) + "-frequency frame");
        job.frames.push_back(frame);
    }
    return job;
}

std::string OutputPath(const FrameOptions& options, const Frame& frame, const std::string& suffix) {
    return (std::filesystem::path(options.outDir) / (frame.stem + suffix)).string();
}

void WritePointCloud(const std::string& path, const unsigned short* depth, int width, int height,
                     double* cloudSeconds, double* saveSeconds) {
    using Clock = std::chrono::steady_clock;
    zebapi::ReconstructionImpl& lib = Library();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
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
    if (cloudSeconds) *cloudSeconds += std::chrono::duration<double>(computed - start).count();
    if (saveSeconds) *saveSeconds += std::chrono::duration<double>(saved - computed).count();
}

}  // namespace zebrecon

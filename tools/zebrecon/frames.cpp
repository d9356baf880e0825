// The recorded frames of a run: every input is checked before the first
// output is written, so bad input never leaves partial results behind.
#include "frames.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "library.h"

namespace zebrecon {

FrameJob PrepareFrames(const FrameOptions& options) {
    FrameJob job;
    StreamSpec flags;
    if (!options.stream.empty()) flags.stream = ParseStream(options.stream, "--stream");
    if (!options.device.empty()) flags.device = ParseDevice(options.device, "--device");
    if (!options.flip.empty()) flags.flip = ParseFlip(options.flip, "--flip");
    if (!options.calibPath.empty()) job.calibration = ReadCalibrationFile(options.calibPath);

    for (const std::string& path : ListRawFrames(options.input)) {
        StreamSpec sidecar;
        const std::string sidecarPath = FindSidecar(path);
        if (!sidecarPath.empty()) sidecar = ReadSidecar(sidecarPath);
        Frame frame;
        frame.path = path;
        frame.stem = Stem(path);
        if (flags.stream) frame.stream = *flags.stream;
        else if (sidecar.stream) frame.stream = *sidecar.stream;
        else if (job.calibration && job.calibration->stream) frame.stream = *job.calibration->stream;
        else
            Fail(path, "stream not known: pass --stream dual|single or put a stream.yaml sidecar beside it");
        if (flags.device) frame.device = *flags.device;
        else if (sidecar.device) frame.device = *sidecar.device;
        else if (job.calibration && job.calibration->device) frame.device = *job.calibration->device;
        if (flags.flip) frame.flip = *flags.flip;
        else if (sidecar.flip) frame.flip = *sidecar.flip;
        if (job.calibration && job.calibration->stream && *job.calibration->stream != frame.stream)
            Fail(options.calibPath, "calibration for the " + StreamName(*job.calibration->stream) +
                                        "-frequency stream, but " + path + " is a " + StreamName(frame.stream) +
                                        "-frequency frame");
        frame.layout = InferLayout(frame.stream, FileSize(path), path);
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
    // SavePointCloud appends "_<running number>.ply" to the name it is given.
    const std::string base = TemporaryPathFor(path);
    TemporaryFile temp(path, base + "_" + std::to_string(lib.m_pointCloudFileIndex) + ".ply");
    lib.SavePointCloud(points.get(), base);
    const auto saved = Clock::now();
    if (cloudSeconds) *cloudSeconds += std::chrono::duration<double>(computed - start).count();
    if (saveSeconds) *saveSeconds += std::chrono::duration<double>(saved - computed).count();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(temp.path(), ec) || std::filesystem::file_size(temp.path(), ec) == 0)
        Fail(path, "cannot write the point cloud");
    temp.Commit();
}

}  // namespace zebrecon

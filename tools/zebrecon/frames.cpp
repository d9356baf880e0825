// The recorded frames of a run: every input is checked before the first
// output is written, so bad input never leaves partial results behind.
#include "frames.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "frame_selection.h"
#include "library.h"
#include "zebreconstruction/io/point_cloud_files.h"

namespace zebrecon {

namespace {

// calib.yaml in the directory of the raw frame, or empty.
std::string CalibrationBeside(const std::string& rawPath) {
    std::error_code ec;
    const std::filesystem::path beside = std::filesystem::path(rawPath).parent_path() / "calib.yaml";
    return std::filesystem::is_regular_file(beside, ec) ? beside.string() : std::string();
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// Without --calib: the calib.yaml beside the frames, when every frame has
// the same one beside it; none when no frame has one.
std::string FindCalibrationBeside(const std::vector<std::string>& paths) {
    std::string found, foundCanonical, without;
    for (const std::string& path : paths) {
        const std::string beside = CalibrationBeside(path);
        if (beside.empty()) {
            if (without.empty()) without = path;
            continue;
        }
        const std::string canonical = Canonical(beside);
        if (found.empty()) {
            found = beside;
            foundCanonical = canonical;
        } else if (canonical != foundCanonical) {
            Fail(beside, "the frames come with different calibration files (also " + found +
                             "); process each directory on its own or choose one with --calib");
        }
    }
    if (!found.empty() && !without.empty())
        Fail(without, "has no calib.yaml beside it, while other frames use " + found +
                          "; choose the calibration with --calib");
    return found;
}

// The frame as the flags, its sidecar and the calibration describe it;
// throws ToolError when they disagree or the file does not fit the stream.
Frame DescribeFrame(const std::string& path, const StreamSpec& flags, const FrameJob& job) {
    StreamSpec sidecar;
    const std::string sidecarPath = FindSidecar(path);
    if (!sidecarPath.empty()) sidecar = ReadSidecar(sidecarPath);
    const std::optional<CalibrationSet>& calibration = job.calibration;
    Frame frame;
    frame.path = path;
    frame.stem = Stem(path);
    if (flags.stream) frame.stream = *flags.stream;
    else if (sidecar.stream) frame.stream = *sidecar.stream;
    else if (calibration && calibration->stream) frame.stream = *calibration->stream;
    else
        Fail(path, "stream not known: pass --stream dual|single or put a stream.yaml sidecar beside it");
    if (flags.device) frame.device = *flags.device;
    else if (sidecar.device) frame.device = *sidecar.device;
    else if (calibration && calibration->device) frame.device = *calibration->device;
    if (flags.flip) frame.flip = *flags.flip;
    else if (sidecar.flip) frame.flip = *sidecar.flip;
    const std::string deviceOrigin = flags.device ? "--device" : sidecarPath;
    // A calibration picked up beside the frames may not be the one meant.
    const std::string found = job.calibrationFound ? " (found beside the frames; choose another with --calib)" : "";
    if (calibration && calibration->stream && *calibration->stream != frame.stream)
        Fail(job.calibrationPath, "calibration for the " + StreamName(*calibration->stream) +
                                      "-frequency stream, but " + path + " is a " + StreamName(frame.stream) +
                                      "-frequency frame" + found);
    // Each camera model has its own depth tables: a calibration applied to
    // frames of another model gives wrong depth without any other sign.
    if (calibration && calibration->device && *calibration->device != frame.device)
        Fail(job.calibrationPath, "calibration for the " + DeviceName(*calibration->device) +
                                      " camera model, but " + path + " is a " + DeviceName(frame.device) +
                                      " frame (from " + deviceOrigin + ")" + found);
    frame.layout = InferLayout(frame.stream, FileSize(path), path);
    return frame;
}

}  // namespace

FrameJob PrepareFrames(const FrameOptions& options) {
    FrameJob job;
    StreamSpec flags;
    if (!options.stream.empty()) flags.stream = ParseStream(options.stream, "--stream");
    if (!options.device.empty()) flags.device = ParseDevice(options.device, "--device");
    if (!options.flip.empty()) flags.flip = ParseFlip(options.flip, "--flip");

    // Every frame of every input in the order given, each file once.
    std::vector<std::string> listed;
    std::set<std::string> seen;
    for (const std::string& input : ExpandPatterns(options.inputs))
        for (const std::string& path : ListRawFrames(input))
            if (seen.insert(Canonical(path)).second) listed.push_back(path);
    std::vector<std::size_t> positions;
    if (options.frames.empty()) {
        for (std::size_t i = 0; i < listed.size(); ++i) positions.push_back(i);
    } else {
        positions = SelectFrames(ParseFrameRange(options.frames), listed.size(), options.frames);
    }
    std::vector<std::string> selected;
    for (std::size_t i : positions) selected.push_back(listed[i]);

    job.calibrationPath = options.calibPath;
    if (job.calibrationPath.empty()) {
        job.calibrationPath = FindCalibrationBeside(selected);
        job.calibrationFound = !job.calibrationPath.empty();
    }
    if (!job.calibrationPath.empty()) job.calibration = ReadCalibrationFile(job.calibrationPath);

    // Outputs are named after the frame: two frames of one name would
    // overwrite each other's results.
    std::map<std::string, std::string> byStem;
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const std::string& path = selected[k];
        const auto [at, inserted] = byStem.emplace(Stem(path), path);
        if (!inserted)
            Fail(path, "has the same name as " + at->second + ", so their outputs would overwrite each other");
        try {
            Frame frame = DescribeFrame(path, flags, job);
            frame.position = positions[k];
            job.frames.push_back(std::move(frame));
        } catch (const ToolError& e) {
            if (!options.keepGoing) throw;
            job.rejected.push_back({path, e.what()});
        }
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

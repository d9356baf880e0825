// The frame loop of the recorded-frame subcommands: every input is checked
// before the first output is written, so bad input never leaves partial
// results behind.
#include "frames.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace zebrecon {
namespace {

template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

// Brings the library to the frame's camera model and stream, re-initialising
// only when they change.
class LibrarySetup {
public:
    LibrarySetup(const FrameOptions& options, const std::optional<CalibrationSet>& calibration)
        : m_options(options), m_calibration(calibration) {}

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
        lib.SetFlipMode(frame.flip);
    }

private:
    const FrameOptions& m_options;
    const std::optional<CalibrationSet>& m_calibration;
    bool m_ready = false;
    zebapi::StreamType m_stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::DeviceType m_device = zebapi::DEVICE_MODEL_GENERIC;
};

}  // namespace

zebapi::ReconstructionImpl& Library() {
    return *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

void AddFrameOptions(CLI::App& command, FrameOptions& options) {
    command.add_option("input", options.input, "A raw frame file, or a directory of *.raw frame files")
        ->required();
    command.add_option("-o,--out", options.outDir, "Directory for the results (created if missing)")
        ->capture_default_str();
    command.add_option("-c,--calib", options.calibPath,
                       "Calibration file (YAML, see 'zebrecon calib'); default: the built-in defaults");
    command.add_option("-s,--stream", options.stream,
                       "Stream of the frames: dual (80/100 MHz, four planes) or single (40 MHz, one "
                       "plane); default: from the sidecar <frame>.raw.yaml or stream.yaml");
    command.add_option("-d,--device", options.device, "Camera model: generic, model1, model4 (default: "
                                                      "sidecar, calibration file, else generic)");
    command.add_option("--flip", options.flip, "Orientation of the raw frames: none, vertical, horizontal, both");
    command.add_flag("--no-filter", options.noFilter, "Switch off the depth post-filter (3x3 median, edge filter)");
}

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

void RunFrames(const FrameOptions& options, const FrameJob& job, const std::string& what,
               const FrameAction& action) {
    EnsureDirectory(options.outDir);
    LibrarySetup setup(options, job.calibration);
    Progress progress(job.frames.size(), what);
    for (const Frame& frame : job.frames) {
        setup.For(frame);
        const std::vector<std::uint16_t> raw = ReadRawFrame(frame.path, frame.layout);
        unsigned short* depth = nullptr;
        Library().CalculateDepth(raw.data(), &depth, frame.layout.width, frame.layout.height);
        std::unique_ptr<unsigned short, ArrayDeleter<unsigned short>> owned(depth);
        if (!depth) Fail(frame.path, "the library returned no depth image");
        action(frame, raw, depth);
        progress.Step();
    }
    progress.Finish();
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

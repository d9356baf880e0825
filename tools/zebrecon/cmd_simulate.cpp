// zebrecon simulate: recorded-looking input for people without a camera.
// Writes raw frames of a built-in scene in a chosen stream, a matching NV12
// colour frame per raw frame, the sidecar stream file, the calibration used
// and the scene's true depth.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "calib_yaml.h"
#include "commands.h"
#include "demo_calibration.h"
#include "frame_options.h"
#include "frames.h"
#include "progress.h"
#include "raw_simulator.h"
#include "signals.h"
#include "synth.h"
#include "tool_io.h"
#include "zebreconstruction/io/directory_lock.h"
#include "zebreconstruction/io/recording.h"

namespace zebrecon {
namespace {

// The initialisers double as the defaults shown in the help text. Values are stored as typed here;
// RunSimulate parses and checks them before it writes anything.
struct SimulateOptions {
    std::string out = "out/sim";
    std::string scene = "room";
    float wallDistanceMm = 2000.0f;
    std::string stream = "dual";
    std::string device = "generic";
    std::string flip = "none";
    bool binned = false;
    int frames = 1;
    float temperatureC = 38.0f;
    float temperatureStepC = 0.0f;
    float noise = 0.0f;
    unsigned seed = 1;
    bool force = false;
};

// Refuses a directory that already holds raw or colour frames: the new
// frames would mix with them. With --force those frames are removed first.
void ClearOldFrames(const std::string& dir, bool force) {
    const std::vector<std::string> old = zebio::RecordingFilesIn(dir);
    if (old.empty()) return;
    if (!force)
        Fail(dir, "already holds " + std::to_string(old.size()) + " frame files (" +
                      old.front().substr(old.front().find_last_of('/') + 1) + (old.size() > 1 ? ", ..." : "") +
                      "); the new frames would mix with them. Choose another directory, or pass --force to remove "
                      "them first");
    zebio::RemoveFiles(old);
}

// Needed besides the range tests in RunSimulate: every ordered comparison with NaN is false, so
// NaN would pass both "noise < 0" and "distance <= 0", and infinity would pass as a positive
// distance.
void CheckFinite(float value, const char* flag) {
    if (!std::isfinite(value)) throw ToolError(std::string(flag) + ": must be a finite number");
}

// The calibration the simulated camera has for the stream. Its depth lens is
// one the camera model corrects (DEVICE_MODEL_4 inverts the demo lens, the
// other models' pinhole rays need a lens without distortion), so that the
// frames reconstruct without a lens error with the calibration written
// beside them.
CalibrationSet CalibrationFor(zebapi::StreamType stream, zebapi::DeviceType device) {
    CalibrationSet set = DemoCalibration();
    set.device = device;
    set.stream = stream;
    // Both records are adjusted before the single-frequency branch copies one over the other, so
    // the copy already has the suitable lens.
    set.full = zebsim::LensTheModelCorrects(device, set.full);
    set.binned = zebsim::LensTheModelCorrects(device, set.binned);
    // The demo calibration's binned record is its full one on a half-size grid: fx 524.3 becomes
    // 262.15, and cx 318.6 becomes (318.6 + 0.5) / 2 - 0.5 = 159.05.
    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ) {
        // The single-frequency stream's tables are 320 x 240 themselves, so
        // its record holds the lens on that grid. Its width is left 0: a
        // width of 320 would ask for those tables to be read 2x binned.
        set.full = set.binned;
        set.full.depthIntrinsics.width = 0;
        set.full.depthIntrinsics.height = 0;
        // Copied back after the size was cleared, so that both records of a single-frequency set
        // are identical.
        set.binned = set.full;
    }
    return set;
}

void RunSimulate(const SimulateOptions& options) {
    const zebapi::StreamType stream = ParseStream(options.stream, "--stream");
    const zebapi::DeviceType device = ParseDevice(options.device, "--device");
    const zebapi::FlipMode flip = ParseFlip(options.flip, "--flip");
    if (options.frames < 1) throw ToolError("--frames: must be at least 1");
    CheckFinite(options.temperatureC, "--temperature");
    CheckFinite(options.temperatureStepC, "--temperature-step");
    CheckFinite(options.noise, "--noise");
    if (options.noise < 0) throw ToolError("--noise: the standard deviation cannot be negative");
    CheckFinite(options.wallDistanceMm, "--wall-distance");
    if (options.wallDistanceMm <= 0) throw ToolError("--wall-distance: must be above 0 mm");
    CheckOutputDirectory(options.out, "--out");
    if (options.binned && stream == zebapi::STREAM_QVGA_SINGLE_FREQ)
        throw ToolError("--binned: only the dual-frequency stream has binned frames");
    const zebsim::Scene scene = SceneByName(options.scene, options.wallDistanceMm);
    EnsureDirectory(options.out);
    // Deferred before the lock file exists (see RunFrames).
    DeferStopSignals();
    const zebio::DirectoryLock lock(options.out, "zebrecon");
    ClearOldFrames(options.out, options.force);
    const auto out = [&](const std::string& name) { return zebio::JoinPath(options.out, name); };

    const CalibrationSet calibration = CalibrationFor(stream, device);
    SimulationSetup setup;
    setup.device = device;
    setup.stream = stream;
    setup.full = calibration.full;
    setup.binned = options.binned;
    setup.flip = flip;
    setup.noise = options.noise;
    const std::vector<std::uint8_t> nv12 = SimulateColorFrame(scene, setup);
    WriteCalibrationFile(out("calib.yaml"), calibration);
    WriteSidecar(out("stream.yaml"), stream, device, flip);
    int width = 0, height = 0;
    // Frame times of a 30 frames-per-second camera.
    constexpr std::int64_t kFramePeriodUs = 33333;
    std::vector<std::string> names;
    std::vector<std::int64_t> timestamps;
    Progress progress(static_cast<std::size_t>(options.frames), "simulate");
    int written = 0;
    for (int i = 0; i < options.frames && !StopRequested(); ++i) {
        setup.temperatureC = options.temperatureC + options.temperatureStepC * static_cast<float>(i);
        setup.seed = options.seed + static_cast<unsigned>(i);
        const SimulatedFrame frame = SimulateFrame(scene, setup);
        if (i == 0) {
            // The scene's true depth, the same for every frame.
            zebio::WriteImage(out("truth_depth.tiff"), frame.truthDepthMm, zebio::ImageFormat::kTiff);
            width = frame.width;
            height = frame.height;
        }
        const std::vector<std::uint16_t>& raw = frame.raw;
        char stem[32];
        std::snprintf(stem, sizeof stem, "frame_%04d", i);
        zebio::WriteRawFrame(out(std::string(stem) + ".raw"), raw.data(), raw.size());
        WriteFileAtomic(out(std::string(stem) + ".nv12"), nv12.data(), nv12.size());
        names.push_back(std::string(stem) + ".raw");
        timestamps.push_back(kFramePeriodUs * i);
        ++written;
        progress.Step();
    }
    if (StopRequested()) {
        progress.End();
        std::fprintf(stderr, "zebrecon: error: stopped by %s after %d of %d frames; every frame written is complete\n",
                     SignalName(StopRequested()), written, options.frames);
        return;
    }
    zebio::WriteTimestamps(out("timestamps.csv"), names, timestamps);
    progress.Finish();
    std::printf("wrote %d %s of %d x %d (%s frequency%s), colour frames, calib.yaml, stream.yaml, "
                "timestamps.csv and truth_depth.tiff to %s\n",
                options.frames, options.frames == 1 ? "raw frame" : "raw frames", width, height,
                StreamName(stream).c_str(), options.binned ? ", binned" : "", options.out.c_str());
    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ && options.scene == "room")
        std::printf("note: at 40 MHz the camera measures up to 3.75 m; the room reaches 6 m, so its far walls "
                    "wrap around (try --scene wall)\n");
}

}  // namespace

void AddSimulateCommand(CLI::App& app) {
    // Shared with the callback, which runs during parsing, when this function's own locals are
    // gone.
    auto options = std::make_shared<SimulateOptions>();
    CLI::App* command = app.add_subcommand(
        "simulate", "Write raw frames of a built-in scene, matching NV12 colour frames and the calibration");
    command->add_option("-o,--out", options->out, "Output directory")->capture_default_str();
    command->add_option("--scene", options->scene, "Scene: room (corner with boxes and a sphere) or wall")
        ->capture_default_str();
    command->add_option("--wall-distance", options->wallDistanceMm, "Distance of the wall scene, mm")
        ->capture_default_str();
    command->add_option("-s,--stream", options->stream, "Stream: dual or single")->capture_default_str();
    command->add_option("-d,--device", options->device, "Camera model: generic, model1, model4")
        ->capture_default_str();
    command->add_option("--flip", options->flip, "Orientation of the raw frames: none, vertical, horizontal, both")
        ->capture_default_str();
    command->add_flag("--binned", options->binned, "Binned 320 x 240 dual-frequency frames");
    command->add_option("-n,--frames", options->frames, "Number of frames")->capture_default_str();
    command->add_option("--temperature", options->temperatureC, "Sensor temperature of the first frame, C")
        ->capture_default_str();
    command->add_option("--temperature-step", options->temperatureStepC, "Temperature change per frame, C")
        ->capture_default_str();
    command->add_option("--noise", options->noise, "Sample noise, standard deviation in raw counts")
        ->capture_default_str();
    command->add_option("--seed", options->seed, "Noise seed of the first frame")->capture_default_str();
    command->add_flag("--force", options->force,
                      "Remove the frames (*.raw, *.raw.yaml, *.nv12) already in the output directory instead of "
                      "refusing to write beside them");
    command->footer("Exit status: 0 done; 1 bad option or output; 130 or 143 stopped by SIGINT (Ctrl-C) or "
                    "SIGTERM, after the frame in progress was written.");
    command->callback([options] {
        RunSimulate(*options);
        // Done after RunSimulate has returned, so its lock and progress objects are already
        // destroyed when the process ends with the signal's status.
        if (StopRequested()) EndAsSignalled(StopRequested());
    });
}

}  // namespace zebrecon

// zebrecon demo: the whole pipeline on a built-in scene. Synthesises a
// dual-frequency raw frame and a matching NV12 colour frame of a room
// corner, reconstructs depth, IR, false colour, a point cloud and the
// registration onto colour, writes them with a montage, and reports the
// depth error against the scene's truth and the time of each step.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "commands.h"
#include "demo_calibration.h"
#include "frames.h"
#include "pictures.h"
#include "synth.h"
#include "tool_io.h"
#include "zebreconstruction/align.h"

namespace zebrecon {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;
// The scene spans 0.5 m to 6 m. The false-colour ramps end (in dark blue)
// at 893/1021 of the range, so a range to 6.8 m spreads them over the scene.
constexpr int kRangeMinMm = 500;
constexpr int kRangeMaxMm = 6800;
constexpr int kSceneFarMm = 6000;

struct DemoOptions {
    std::string out = "out/demo";
    float temperatureC = 38.0f;
    // The post-filter (3 x 3 median and edge filter) smooths slanted
    // surfaces by several mm; the demo measures the reconstruction itself
    // unless asked for the filter.
    bool postFilter = false;
};

template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};
template <typename T>
using LibraryBuffer = std::unique_ptr<T, ArrayDeleter<T>>;

class StepTimer {
public:
    void Run(const std::string& name, const std::function<void()>& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        Add(name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    void Add(const std::string& name, double seconds) { m_steps.push_back({name, seconds}); }
    void Print() const {
        std::printf("time of each step:\n");
        double total = 0;
        for (const auto& step : m_steps) {
            std::printf("  %-34s %9.2f ms\n", step.first.c_str(), step.second * 1e3);
            total += step.second;
        }
        std::printf("  %-34s %9.2f ms\n", "total", total * 1e3);
    }

private:
    std::vector<std::pair<std::string, double>> m_steps;
};

struct ErrorStats {
    std::size_t pixels = 0, valid = 0;
    double median = 0, p99 = 0, max = 0, bias = 0;
};

// Error of the reconstructed depth against the scene's depth, over the
// pixels that have depth (0 is no depth, 1 saturated).
ErrorStats Summarise(std::vector<double> errors, double sum, std::size_t pixels) {
    ErrorStats stats;
    stats.pixels = pixels;
    stats.valid = errors.size();
    if (errors.empty()) return stats;
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[static_cast<std::size_t>(q * (errors.size() - 1))]; };
    stats.median = at(0.5);
    stats.p99 = at(0.99);
    stats.max = errors.back();
    stats.bias = sum / errors.size();
    return stats;
}

// Distance of each reconstructed point from the point the pixel sees, over
// the pixels that have depth: the lens's share of the error shows here.
ErrorStats ComparePointsWithTruth(const unsigned short* depth, const float* points, const cv::Mat& truth) {
    std::vector<double> errors;
    for (int r = 0; r < truth.rows; ++r)
        for (int c = 0; c < truth.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * truth.cols + c;
            const cv::Vec3f t = truth.at<cv::Vec3f>(r, c);
            const bool noPoint = points[3 * i] == 0 && points[3 * i + 1] == 0 && points[3 * i + 2] == 0;
            if (depth[i] <= 1 || t[2] <= 0 || noPoint) continue;  // the cloud leaves out its border
            errors.push_back(std::sqrt(std::pow(points[3 * i] - t[0], 2.0) + std::pow(points[3 * i + 1] - t[1], 2.0) +
                                       std::pow(points[3 * i + 2] - t[2], 2.0)));
        }
    return Summarise(std::move(errors), 0.0, truth.total());
}

ErrorStats CompareWithTruth(const unsigned short* depth, const cv::Mat& truth) {
    std::vector<double> errors;
    double sum = 0;
    for (int r = 0; r < truth.rows; ++r)
        for (int c = 0; c < truth.cols; ++c) {
            const unsigned short d = depth[r * truth.cols + c];
            const float t = truth.at<float>(r, c);
            if (d <= 1 || t <= 0) continue;
            const double e = static_cast<double>(d) - t;
            errors.push_back(std::fabs(e));
            sum += e;
        }
    return Summarise(std::move(errors), sum, truth.total());
}

// The square of `side` colour pixels where MapDepthToRGB shows the most
// background through a nearer surface (more than 100 mm behind the aligned
// depth): where the near pillar hides the wall.
cv::Rect ShowThroughCrop(const cv::Mat& mapped16, const cv::Mat& aligned16, int side) {
    const int cols = mapped16.cols / side, rows = mapped16.rows / side;
    std::vector<int> count(static_cast<std::size_t>(cols) * rows, 0);
    for (int r = 0; r < rows * side; ++r) {
        const unsigned short* s = mapped16.ptr<unsigned short>(r);
        const unsigned short* a = aligned16.ptr<unsigned short>(r);
        for (int c = 0; c < cols * side; ++c)
            if (a[c] > 1 && s[c] > a[c] + 100) ++count[static_cast<std::size_t>(r / side) * cols + c / side];
    }
    const auto best = std::max_element(count.begin(), count.end()) - count.begin();
    return {static_cast<int>(best % cols) * side, static_cast<int>(best / cols) * side, side, side};
}

void RunDemo(const DemoOptions& options) {
    CheckOutputDirectory(options.out, "--out");
    if (!std::isfinite(options.temperatureC)) throw ToolError("--temperature: must be a finite number");
    EnsureDirectory(options.out);
    const auto out = [&](const char* name) { return zebio::JoinPath(options.out, name); };
    zebapi::ReconstructionImpl& lib = Library();
    const CalibrationSet calibration = DemoCalibration();
    StepTimer timer;

    // The camera model whose ray maps correct the demo lens (k1 -0.12, k2
    // 0.05, tangential terms): model 4 inverts the distortion in four passes,
    // within 0.004 px here. The generic model's maps are the pinhole and would
    // leave the lens error in the cloud (about 19 mm at the median).
    const zebapi::DeviceType device = zebapi::DEVICE_MODEL_4;
    timer.Run("SetType (defaults, Init)", [&] { lib.SetType(device, zebapi::STREAM_VGA_DUAL_FREQ); });
    timer.Run("Init (demo calibration)", [&] { lib.Init(calibration.binned, calibration.full); });
    lib.SetCustomDistanceRange(kRangeMinMm, kRangeMaxMm);
    lib.OpenFilter(options.postFilter);

    // The scene as the two cameras see it, through their true lenses.
    const zebsim::Scene scene = zebsim::RoomScene();
    SimulationSetup setup;
    setup.device = device;
    setup.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    setup.full = calibration.full;
    setup.temperatureC = options.temperatureC;
    SimulatedFrame frame;
    timer.Run("scene: raw dual-frequency frame", [&] { frame = SimulateFrame(scene, setup); });
    if (frame.width != kWidth || frame.height != kHeight) throw ToolError("the simulator made a frame of the wrong size");
    const std::vector<std::uint16_t>& raw = frame.raw;
    const cv::Mat& truth = frame.truthDepthMm;
    cv::Mat colourInput;
    std::vector<std::uint8_t> nv12;
    timer.Run("scene: NV12 colour frame", [&] {
        nv12 = SimulateColorFrame(scene, setup);
        // The frame as the camera delivers it, for the pictures.
        const cv::Mat yuv(kColorHeight * 3 / 2, kColorWidth, CV_8UC1, nv12.data());
        cv::cvtColor(yuv, colourInput, cv::COLOR_YUV2BGR_NV12);
    });

    // The library's pipeline.
    unsigned short* depthPtr = nullptr;
    timer.Run("CalculateDepth", [&] { lib.CalculateDepth(raw.data(), &depthPtr, kWidth, kHeight); });
    LibraryBuffer<unsigned short> depth(depthPtr);
    if (!depth) throw ToolError("the library returned no depth image");
    cv::Mat ir(kHeight, kWidth, CV_16UC1);
    timer.Run("GetIR", [&] { lib.GetIR(raw.data(), ir.ptr<unsigned short>(), kWidth, kHeight); });
    cv::Mat falseColour;
    timer.Run("Convert2RGB + GetColorBar legend",
              [&] { falseColour = FalseColourWithLegend(lib, depth.get(), kWidth, kHeight); });
    double cloudSeconds = 0, saveSeconds = 0;
    WritePointCloud(out("cloud.ply"), depth.get(), kWidth, kHeight, &cloudSeconds, &saveSeconds);
    timer.Add("GetCloudPoint", cloudSeconds);
    timer.Add("SavePointCloud (cloud.ply)", saveSeconds);

    // MapDepthToRGB releases the depth image it is given: pass a copy.
    const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
    unsigned short* alignedPtr = new unsigned short[pixels];
    std::memcpy(alignedPtr, depth.get(), pixels * sizeof(unsigned short));
    unsigned char* colourPtr = nullptr;
    int outWidth = 0, outHeight = 0;
    timer.Run("MapDepthToRGB", [&] {
        lib.MapDepthToRGB(&colourPtr, &alignedPtr, nv12.data(), kColorWidth, kColorHeight, outWidth, outHeight);
    });
    LibraryBuffer<unsigned short> aligned(alignedPtr);
    LibraryBuffer<unsigned char> colour(colourPtr);
    if (!aligned || !colour || outWidth != kColorWidth || outHeight != kColorHeight)
        throw ToolError("the library returned no registered images");

    // The occlusion-aware alignment of the same frame beside it.
    const zebapi::Aligner aligner(lib);
    cv::Mat aligned16(kColorHeight, kColorWidth, CV_16UC1);
    timer.Run("Aligner::DepthToColor", [&] {
        aligner.DepthToColor(depth.get(), kWidth, kHeight, aligned16.ptr<unsigned short>());
    });

    const cv::Mat depth16(kHeight, kWidth, CV_16UC1, depth.get());
    const cv::Mat registered16(outHeight, outWidth, CV_16UC1, aligned.get());
    const cv::Mat undistorted(outHeight, outWidth, CV_8UC3, colour.get());
    timer.Run("writing pictures", [&] {
        cv::Mat ir8;
        ir.convertTo(ir8, CV_8U);
        const cv::Mat overlay = RegistrationOverlay(lib, undistorted, registered16);
        cv::Mat alignedOverlay = RegistrationOverlay(lib, undistorted, aligned16);
        constexpr int kCropSide = 240;
        const cv::Rect crop = ShowThroughCrop(registered16, aligned16, kCropSide);
        const cv::Mat mappedCrop = overlay(crop).clone(), alignedCrop = alignedOverlay(crop).clone();
        cv::rectangle(alignedOverlay, crop, cv::Scalar(255, 255, 255), 3);
        WritePngAtomic(out("aligned_depth.png"), aligned16);
        WritePngAtomic(out("aligned_overlay.png"), alignedOverlay);
        WritePngAtomic(out("depth.png"), depth16);
        WritePngAtomic(out("ir.png"), ir8);
        WritePngAtomic(out("depth_falsecolor.png"), falseColour);
        WritePngAtomic(out("registered_depth.png"), registered16);
        WritePngAtomic(out("color_undistorted.png"), undistorted);
        WritePngAtomic(out("color_input.png"), colourInput);
        WritePngAtomic(out("registration_overlay.png"), overlay);
        zebio::WriteImage(out("truth_depth.tiff"), truth, zebio::ImageFormat::kTiff);
        const cv::Mat montage = Montage({{"depth (grey, near bright)", DepthToGrey(depth16, kRangeMinMm, kSceneFarMm)},
                                         {"infrared", ir8},
                                         {"false colour + legend", falseColour},
                                         {"colour frame (NV12 input)", colourInput},
                                         {"colour, undistorted", undistorted},
                                         {"depth registered onto colour (MapDepthToRGB)", overlay},
                                         {"aligned onto colour (nearest surface), crop framed", alignedOverlay},
                                         {"crop: MapDepthToRGB, background through the pillar", mappedCrop},
                                         {"crop: aligned", alignedCrop}},
                                        3, 640, 400);
        WritePngAtomic(out("montage.png"), montage);
    });

    const ErrorStats stats = CompareWithTruth(depth.get(), truth);
    std::vector<float> points(3 * pixels);
    lib.GetCloudPoint(depth.get(), points.data(), kWidth, kHeight);
    const ErrorStats cloud = ComparePointsWithTruth(depth.get(), points.data(), frame.truthPointsMm);
    std::printf("zebrecon demo: room corner, 0.5 m to 6 m, dual frequency 80/100 MHz, 640 x 480, sensor %.1f C, "
                "post-filter %s\n",
                options.temperatureC, options.postFilter ? "on" : "off");
    std::printf("camera model 4: its ray maps invert the depth lens's distortion; the frames are rendered through "
                "the true lens\n");
    std::printf("valid pixels: %.1f %% (%zu of %zu)\n", 100.0 * stats.valid / std::max<std::size_t>(1, stats.pixels),
                stats.valid, stats.pixels);
    std::printf("depth error vs truth (valid pixels, camera model 4): median %.2f mm, 99th percentile %.2f mm, max %.2f mm, "
                "mean %+.2f mm\n",
                stats.median, stats.p99, stats.max, stats.bias);
    std::printf("point cloud error vs truth (valid pixels, camera model 4): median %.2f mm, 99th percentile %.2f mm, "
                "max %.2f mm\n",
                cloud.median, cloud.p99, cloud.max);
    timer.Print();
    std::printf("outputs in %s:\n", options.out.c_str());
    const char* files[][2] = {
        {"montage.png", "all of the below side by side"},
        {"depth.png", "depth, 16-bit PNG, mm (0 = no depth)"},
        {"ir.png", "infrared image"},
        {"depth_falsecolor.png", "false colour 0.5-6.8 m with a legend in metres"},
        {"cloud.ply", "point cloud, ASCII PLY, mm"},
        {"registered_depth.png", "depth registered onto the colour image, 16-bit, 1920 x 1080"},
        {"color_undistorted.png", "undistorted colour image"},
        {"registration_overlay.png", "registered depth over the undistorted colour"},
        {"aligned_depth.png", "occlusion-aware alignment: colour-camera depth, 16-bit, 1920 x 1080"},
        {"aligned_overlay.png", "aligned depth over the undistorted colour, the montage's crop framed"},
        {"color_input.png", "the simulated colour frame"},
        {"truth_depth.tiff", "the scene's true depth, 32-bit float, mm"},
    };
    for (const auto& file : files) std::printf("  %-26s %s\n", file[0], file[1]);
}

}  // namespace

void AddDemoCommand(CLI::App& app) {
    auto options = std::make_shared<DemoOptions>();
    CLI::App* command = app.add_subcommand(
        "demo", "Run the whole pipeline on a built-in scene and write pictures, a point cloud and a montage");
    command->add_option("-o,--out", options->out, "Output directory")->capture_default_str();
    command->add_option("--temperature", options->temperatureC, "Sensor temperature of the simulated frame, C")
        ->capture_default_str();
    command->add_flag("--post-filter", options->postFilter,
                      "Switch on the depth post-filter (3x3 median and edge filter; off by default, as it moves "
                      "slanted surfaces by a few mm)");
    command->callback([options] { RunDemo(*options); });
}

}  // namespace zebrecon

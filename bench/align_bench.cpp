// Cost of the occlusion-aware alignment against MapDepthToRGB on the same
// frames: depth onto colour (undistorted and raw colour grid) and colour
// onto depth (from the NV12 frame and from the undistorted BGR image), on one
// thread. Every input and output buffer is taken in turn from a pool of
// copies (zebbench::kColdPoolBytes), so that frames come from DRAM as a
// camera's do. The ratios are
// printed at the end from the medians of the repetitions.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "raw_simulator.h"
#include "single_threaded_opencv.h"
#include "support/frame_copies.h"
#include "zebreconstruction/align.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr int kDepthW = 640, kDepthH = 480;
constexpr int kColorW = 1920, kColorH = 1080;
constexpr std::size_t kColdBytes = zebbench::kColdPoolBytes;
constexpr int kRepetitions = 7;

template <typename T>
std::vector<std::vector<T>> Copies(const std::vector<T>& frame) {
    return zebtest::ColdCopies(frame, kColdBytes);
}

zebapi::CameraCalibrationParam Calibration() {
    zebapi::CameraCalibrationParam c;
    zebapi::Intrinsics& d = c.depthIntrinsics;
    d.width = 640;
    d.height = 480;
    d.fx = 457.3f;
    d.fy = 461.6f;
    d.cx = 321.7f;
    d.cy = 238.4f;
    zebapi::Intrinsics& col = c.colorIntrinsics;
    col.fx = 1375.2f;
    col.fy = 1372.8f;
    col.cx = 962.3f;
    col.cy = 541.8f;
    col.k1 = 0.081f;
    col.k2 = -0.152f;
    col.p1 = 0.0011f;
    col.p2 = -0.0007f;
    const float R[9] = {0.9998f, -0.0166f, -0.0061f, 0.0165f, 0.9996f, -0.0253f,
                        0.0065f, 0.0252f, 0.9997f};
    std::copy(R, R + 9, c.rotation);
    c.translation[0] = -25.3f;
    c.translation[1] = 1.2f;
    c.translation[2] = 0.8f;
    return c;
}

struct Setup {
    std::unique_ptr<zebapi::ReconstructionImpl> impl = std::make_unique<zebapi::ReconstructionImpl>();
    std::vector<std::vector<unsigned short>> depths;
    std::vector<std::vector<unsigned char>> nv12;

    Setup() {
        impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        const zebapi::CameraCalibrationParam c = Calibration();
        impl->Init(c, c);
        // A wall 4 m away, a slanted panel, a ball and a near pillar, with a
        // few pixels without depth.
        zebsim::SensorSetup s;
        s.calib = c;
        const zebsim::CameraModel camera(s);
        zebsim::Scene scene;
        scene.planes.push_back(zebsim::FrontoParallelPlane(4000.0, 1500.0f));
        scene.planes.push_back({-1.0, 0.0, 0.5, 1500.0, 1400.0f});
        scene.boxes.push_back({{150.0, -1400.0, 700.0}, {330.0, 1400.0, 880.0}, 1500.0f});
        scene.spheres.push_back({{-700.0, 100.0, 1600.0}, 250.0, 1500.0f});
        const zebsim::Truth truth = zebsim::Render(scene, camera);
        std::vector<unsigned short> depth(truth.depthMm.size());
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < depth.size(); ++i) {
            depth[i] = rng() % 97 == 0 ? 0 : static_cast<unsigned short>(truth.depthMm[i]);
        }
        depths = Copies(depth);
        std::vector<unsigned char> frame(static_cast<std::size_t>(kColorW) * kColorH * 3 / 2);
        for (auto& b : frame) b = static_cast<unsigned char>(rng());
        nv12 = Copies(frame);
    }
    ~Setup() { impl->Release(); }
};

// One call of each operation on frame k of the copies; outputs cycle too.
struct Ops {
    Setup s;
    zebapi::Aligner aligner{*s.impl};
    std::vector<std::vector<unsigned short>> aligned =
        Copies(std::vector<unsigned short>(static_cast<std::size_t>(kColorW) * kColorH));
    std::vector<std::vector<unsigned char>> bgrImages =
        Copies(std::vector<unsigned char>(static_cast<std::size_t>(kColorW) * kColorH * 3, 90));
    std::vector<std::vector<unsigned char>> colours =
        Copies(std::vector<unsigned char>(3 * kDepthW * kDepthH));
    std::vector<std::vector<unsigned char>> masks = Copies(std::vector<unsigned char>(kDepthW * kDepthH));

    void Map(std::size_t k) {
        const auto& d = s.depths[k % s.depths.size()];
        unsigned short* depth = new unsigned short[d.size()];
        std::memcpy(depth, d.data(), d.size() * sizeof(unsigned short));
        unsigned char* color = nullptr;
        int w = 0, h = 0;
        s.impl->MapDepthToRGB(&color, &depth, s.nv12[k % s.nv12.size()].data(), kColorW, kColorH,
                              w, h);
        benchmark::DoNotOptimize(depth);
        benchmark::DoNotOptimize(color);
        delete[] color;
        delete[] depth;
    }
    void DepthToColor(std::size_t k, bool raw) {
        zebapi::AlignOptions options;
        options.rawColorGrid = raw;
        aligner.DepthToColor(s.depths[k % s.depths.size()].data(), kDepthW, kDepthH,
                             aligned[k % aligned.size()].data(), options);
        benchmark::ClobberMemory();
    }
    void ColorToDepth(std::size_t k, bool bgrInput) {
        const unsigned char* input = bgrInput ? bgrImages[k % bgrImages.size()].data()
                                              : s.nv12[k % s.nv12.size()].data();
        aligner.ColorToDepth(s.depths[k % s.depths.size()].data(), kDepthW, kDepthH, input,
                             bgrInput ? zebapi::COLOR_LAYOUT_BGR : zebapi::COLOR_LAYOUT_NV12,
                             colours[k % colours.size()].data(), masks[k % masks.size()].data());
        benchmark::ClobberMemory();
    }
};

// The machine may be shared: the ratios are also measured in rounds that
// run every operation a few times in turn, so that a change of load hits
// all of them alike; the median of the per-round ratios is printed.
void PairedRatios() {
    SingleThreadedOpenCv oneThread;
    Ops ops;
    constexpr int kRounds = 25, kCalls = 4;
    // Thread CPU time: on a shared machine the wall clock also counts the
    // time slices other processes take.
    auto now = [] { return zebbench::ThreadSeconds() * 1e3; };
    std::vector<double> ratios[4];
    std::size_t k = 0;
    auto timed = [&](auto&& call) {
        const double t0 = now();
        for (int i = 0; i < kCalls; ++i) call(k++);
        return (now() - t0) / kCalls;
    };
    double mapSum = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double map = timed([&](std::size_t j) { ops.Map(j); });
        mapSum += map;
        ratios[0].push_back(timed([&](std::size_t j) { ops.DepthToColor(j, false); }) / map);
        ratios[1].push_back(timed([&](std::size_t j) { ops.DepthToColor(j, true); }) / map);
        ratios[2].push_back(timed([&](std::size_t j) { ops.ColorToDepth(j, false); }) / map);
        ratios[3].push_back(timed([&](std::size_t j) { ops.ColorToDepth(j, true); }) / map);
    }
    const char* labels[4] = {"depth onto colour (undistorted grid)", "depth onto colour (raw colour grid)",
                             "colour onto depth (NV12 frame)", "colour onto depth (undistorted BGR)"};
    const double targets[4] = {1.0, 1.0, 0.5, 0.5};
    std::printf("\nMedian ratio of thread CPU times over %d rounds of %d calls each, MapDepthToRGB "
                "%.3f ms on average:\n",
                kRounds, kCalls, mapSum / kRounds);
    for (int j = 0; j < 4; ++j) {
        std::sort(ratios[j].begin(), ratios[j].end());
        std::printf("  %-38s %.2fx (target <= %.1fx)\n", labels[j], ratios[j][kRounds / 2], targets[j]);
    }
}

void BM_MapDepthToRGB(benchmark::State& state) {
    SingleThreadedOpenCv oneThread;
    Ops ops;
    std::size_t k = 0;
    for (auto _ : state) ops.Map(k++);
}
BENCHMARK(BM_MapDepthToRGB)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Arg: 1 for the raw colour frame's grid.
void BM_DepthToColor(benchmark::State& state) {
    Ops ops;
    std::size_t k = 0;
    for (auto _ : state) ops.DepthToColor(k++, state.range(0) != 0);
}
BENCHMARK(BM_DepthToColor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Arg: 0 from the NV12 frame, 1 from an undistorted BGR image.
void BM_ColorToDepth(benchmark::State& state) {
    Ops ops;
    std::size_t k = 0;
    for (auto _ : state) ops.ColorToDepth(k++, state.range(0) != 0);
}
BENCHMARK(BM_ColorToDepth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zebbench::ReportMachine();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double map = reporter.Time("BM_MapDepthToRGB");
    std::printf("\nRatios of medians against MapDepthToRGB (%.3f ms), same run:\n", map);
    const struct {
        const char* name;
        const char* label;
        double target;
    } rows[] = {
        {"BM_DepthToColor/0", "depth onto colour (undistorted grid)", 1.0},
        {"BM_DepthToColor/1", "depth onto colour (raw colour grid)", 1.0},
        {"BM_ColorToDepth/0", "colour onto depth (NV12 frame)", 0.5},
        {"BM_ColorToDepth/1", "colour onto depth (undistorted BGR)", 0.5},
    };
    for (const auto& r : rows) {
        const double t = reporter.Time(r.name);
        if (t > 0.0 && map > 0.0) {
            std::printf("  %-38s %7.3f ms: %.2fx (target <= %.1fx)\n", r.label, t, t / map, r.target);
        }
    }
    PairedRatios();
    benchmark::Shutdown();
    return 0;
}

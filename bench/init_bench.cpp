// Cost of Init (all per-pixel tables and the colour undistortion maps) per
// stream and device model, and of the ray maps alone.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

zebapi::CameraCalibrationParam BenchCalibration(bool single) {
    zebapi::CameraCalibrationParam c;
    zebapi::Intrinsics& d = c.depthIntrinsics;
    d.fx = single ? 228.6f : 457.3f;
    d.fy = single ? 230.8f : 461.6f;
    d.cx = single ? 160.9f : 321.7f;
    d.cy = single ? 119.2f : 238.4f;
    d.k1 = -0.12f;
    d.k2 = 0.05f;
    d.p1 = 0.0008f;
    d.p2 = -0.0006f;
    d.k3 = -0.01f;
    zebapi::Intrinsics& col = c.colorIntrinsics;
    col.fx = 1375.2f;
    col.fy = 1372.8f;
    col.cx = 962.3f;
    col.cy = 541.8f;
    col.k1 = 0.081f;
    col.k2 = -0.152f;
    c.rotation[0] = c.rotation[4] = c.rotation[8] = 1.0f;
    c.fppn1[0] = 0.03f;
    c.wigglingCount1 = 39;
    c.wigglingCount2 = 31;
    return c;
}

// Args: stream type, device type.
void BM_Init(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    impl.m_streamType = static_cast<zebapi::StreamType>(state.range(0));
    impl.m_deviceType = static_cast<zebapi::DeviceType>(state.range(1));
    const zebapi::CameraCalibrationParam calib = BenchCalibration(state.range(0) == 5);
    for (auto _ : state) impl.Init(calib, calib);
    impl.Release();
}
BENCHMARK(BM_Init)->Args({0, 0})->Args({0, 4})->Args({5, 4})->Unit(benchmark::kMillisecond);

void BM_CalculateRectifyMap(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    impl.m_streamType = zebapi::STREAM_VGA_DUAL_FREQ;
    impl.m_deviceType = static_cast<zebapi::DeviceType>(state.range(0));
    impl.m_calib = BenchCalibration(false);
    std::vector<float> x(640 * 480), y(640 * 480);
    for (auto _ : state) {
        impl.CalculateRectifyMap(x.data(), y.data());
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_CalculateRectifyMap)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

ZEB_BENCHMARK_MAIN();

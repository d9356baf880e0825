// Cost of Init (all per-pixel tables and the colour undistortion maps) per
// stream and device model, and of the ray maps alone.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <vector>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

// Args: stream type, device type.
void BM_Init(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    impl.m_streamType = static_cast<zebapi::StreamType>(state.range(0));
    impl.m_deviceType = static_cast<zebapi::DeviceType>(state.range(1));
    const zebtest::CalibrationPair calib =
        state.range(0) == zebapi::STREAM_QVGA_SINGLE_FREQ ? zebtest::SingleFreqCalibration() : zebtest::DualFreqCalibration();
    for (auto _ : state) impl.Init(calib.binned, calib.full);
    impl.Release();
}
BENCHMARK(BM_Init)->Args({0, 0})->Args({0, 4})->Args({5, 4})->Unit(benchmark::kMillisecond);

void BM_CalculateRectifyMap(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    impl.m_streamType = zebapi::STREAM_VGA_DUAL_FREQ;
    impl.m_deviceType = static_cast<zebapi::DeviceType>(state.range(0));
    impl.m_calib = zebtest::DualFreqCalibration().full;
    std::vector<float> x(640 * 480), y(640 * 480);
    for (auto _ : state) {
        impl.CalculateRectifyMap(x.data(), y.data());
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_CalculateRectifyMap)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

ZEB_BENCHMARK_MAIN();

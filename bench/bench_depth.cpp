// Depth benchmarks: CalculateDepth on simulated frames (dual-frequency 640 x
// 480 with the post-filter off and on, single-frequency 320 x 240), and the
// memory floor: a pass that only streams the bytes one dual-frequency frame
// touches (four raw planes and three float maps read, the depth image
// written). Frames are taken in turn from at least 64 MB of copies so that
// they come from DRAM, as a camera's would. Each reports the time per frame
// and its ratio to the floor of its stream (BM_MemoryFloor/dual:1 for the
// 640 x 480 tag-mode frames, dual:0 for the 320 x 240 single-frequency ones).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "raw_simulator.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr std::size_t kPoolBytes = 64u << 20;

// Copies of one simulated frame filling at least 64 MB.
struct FramePool {
    int width = 0, height = 0;
    std::size_t samples = 0;
    std::vector<std::vector<unsigned short>> frames;
    std::size_t next = 0;
    const unsigned short* Next() {
        const unsigned short* f = frames[next].data();
        next = (next + 1) % frames.size();
        return f;
    }
};

struct Setup {
    std::unique_ptr<zebapi::ReconstructionImpl> impl;
    FramePool pool;
};

// An instance with the built-in calibration of the stream and a pool of
// frames of a scene of walls, boxes and a sphere.
Setup MakeSetup(zebapi::StreamType stream) {
    Setup s;
    s.impl.reset(new zebapi::ReconstructionImpl());
    s.impl->SetType(zebapi::DEVICE_MODEL_GENERIC, stream);
    zebsim::SensorSetup sensor;
    sensor.stream = stream;
    sensor.calib = s.impl->m_calibFull;
    sensor.temperatureC = 38.0f;
    const zebsim::CameraModel camera(sensor);
    const bool dual = camera.dualFrequency();
    const float amplitude = dual ? 1500.0f : 900.0f;
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(dual ? 5000.0 : 2600.0, amplitude));
    scene.boxes.push_back({{-400.0, -300.0, 1200.0}, {300.0, 250.0, 1500.0}, amplitude});
    scene.spheres.push_back({{500.0, 200.0, 1800.0}, 300.0, amplitude});
    const zebsim::RawFrame frame = zebsim::Synthesize(camera, zebsim::Render(scene, camera));
    s.pool.width = frame.width;
    s.pool.height = frame.height;
    s.pool.samples = frame.samples.size();
    const std::size_t bytes = frame.samples.size() * sizeof(unsigned short);
    const std::size_t copies = (kPoolBytes + bytes - 1) / bytes;
    for (std::size_t k = 0; k < copies; ++k)
        s.pool.frames.emplace_back(frame.samples.begin(), frame.samples.end());
    return s;
}

Setup& DualSetup() {
    static Setup s = MakeSetup(zebapi::STREAM_VGA_DUAL_FREQ);
    return s;
}

Setup& SingleSetup() {
    static Setup s = MakeSetup(zebapi::STREAM_QVGA_SINGLE_FREQ);
    return s;
}

// One memory-floor frame: read every raw sample and every map value the
// stream's depth path reads once (the second FPPN map only in tag mode),
// write every depth pixel once into a fresh image, as the library does.
void FloorFrame(Setup& s) {
    const unsigned short* raw = s.pool.Next();
    const std::size_t pixels = static_cast<std::size_t>(s.pool.width) * s.pool.height;
    const bool dual = s.impl->m_streamType != zebapi::STREAM_QVGA_SINGLE_FREQ;
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < s.pool.samples; ++i) acc += raw[i];
    const float* fppn1 = s.impl->m_fppnMap1;
    const float* fppn2 = s.impl->m_fppnMap2;
    const float* rayCos = s.impl->m_rayCosMap;
    float facc = 0.0f;
    if (dual) {
        for (std::size_t i = 0; i < pixels; ++i) facc += fppn1[i] + fppn2[i] + rayCos[i];
    } else {
        for (std::size_t i = 0; i < pixels; ++i) facc += fppn1[i] + rayCos[i];
    }
    unsigned short* out = new unsigned short[pixels];
    const auto v = static_cast<unsigned short>(acc + static_cast<std::uint64_t>(facc));
    for (std::size_t i = 0; i < pixels; ++i) out[i] = v;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    delete[] out;
}

// Seconds per frame of the floor pass of a setup, measured once.
double MeasureFloor(Setup& s) {
    for (int k = 0; k < 8; ++k) FloorFrame(s);
    constexpr int kFrames = 64;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kFrames; ++k) FloorFrame(s);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kFrames;
}

double DualFloor() {
    static const double seconds = MeasureFloor(DualSetup());
    return seconds;
}
double SingleFloor() {
    static const double seconds = MeasureFloor(SingleSetup());
    return seconds;
}

// Reports ms per frame and the ratio to the memory floor.
template <typename Body>
void TimeFrames(benchmark::State& state, double floor, Body body) {
    long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
        ++frames;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perFrame = frames > 0 ? elapsed.count() / frames : 0.0;
    state.counters["ms_per_frame"] = perFrame * 1e3;
    state.counters["x_floor"] = floor > 0.0 ? perFrame / floor : 0.0;
}

void BM_MemoryFloor(benchmark::State& state) {
    const bool dual = state.range(0) != 0;
    Setup& s = dual ? DualSetup() : SingleSetup();
    TimeFrames(state, dual ? DualFloor() : SingleFloor(), [&] { FloorFrame(s); });
}

void BM_DualFreq640(benchmark::State& state) {
    Setup& s = DualSetup();
    s.impl->OpenFilter(state.range(0) != 0);
    TimeFrames(state, DualFloor(), [&] {
        unsigned short* depth = nullptr;
        s.impl->CalculateDepth(s.pool.Next(), &depth, s.pool.width, s.pool.height);
        benchmark::DoNotOptimize(depth);
        delete[] depth;
    });
}

void BM_SingleFreq320(benchmark::State& state) {
    Setup& s = SingleSetup();
    s.impl->OpenFilter(false);
    TimeFrames(state, SingleFloor(), [&] {
        unsigned short* depth = nullptr;
        s.impl->CalculateDepth(s.pool.Next(), &depth, s.pool.width, s.pool.height);
        benchmark::DoNotOptimize(depth);
        delete[] depth;
    });
}

}  // namespace

BENCHMARK(BM_MemoryFloor)->ArgName("dual")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DualFreq640)->ArgName("postfilter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleFreq320)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

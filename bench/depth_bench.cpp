// Depth benchmarks: CalculateDepth on simulated frames (dual-frequency 640 x
// 480 and single-frequency 320 x 240, each with the post-filter off and on),
// and the memory floor: a pass that only streams the bytes one frame touches
// (the raw planes and the float maps read, the depth image written). Frames
// are taken in turn from at least 256 MB of copies so that they come from
// DRAM, as a camera's would. Each reports the time per frame and its ratio
// to the floor of its stream (BM_MemoryFloor/dual:1 for the 640 x 480
// tag-mode frames, dual:0 for the 320 x 240 single-frequency ones).
//
// Times are the thread's CPU time (see zebbench::ThreadSeconds). Ratios
// reported as counters, so that one run shows every target:
//   x_floor          time / memory floor of the stream (target <= 2.5 with
//                    the post-filter off)
//   x_faster         scalar reference with the C library's atan2f (a plain
//                    per-pixel loop, BM_ScalarAtan2fDual640) / this time
//                    (target >= 7 for the dual-frequency frames)
//   x_filter_off     time with the post-filter / time without (target <= 1.5)
//   x_stream_floor   EdgeFilter / reading and writing the image once
//                    (BM_StreamFloor640, target <= 2)
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <cmath>

#include "depth/dual_freq.h"
#include "raw_simulator.h"
#include "support/frame_copies.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr std::size_t kPoolBytes = zebbench::kColdPoolBytes;

// Copies of one simulated frame filling at least 256 MB.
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
    s.pool.frames = zebtest::ColdCopies(
        std::vector<unsigned short>(frame.samples.begin(), frame.samples.end()), kPoolBytes);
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
    const std::size_t mapBytes = pixels * sizeof(float);
    std::uint64_t acc = zebbench::ReadOnce(raw, s.pool.samples * sizeof(unsigned short));
    acc += zebbench::ReadOnce(s.impl->m_fppnMap1, mapBytes);
    if (dual) acc += zebbench::ReadOnce(s.impl->m_fppnMap2, mapBytes);
    acc += zebbench::ReadOnce(s.impl->m_rayCosMap, mapBytes);
    unsigned short* out = new unsigned short[pixels];
    const auto v = static_cast<unsigned short>(acc);
    for (std::size_t i = 0; i < pixels; ++i) out[i] = v;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    delete[] out;
}

// CPU seconds per call of a body, measured once for the ratios: the median of
// seven batches (after a warm-up), so that a burst of load on the machine
// during one batch does not move the reference.
template <typename Body>
double SecondsPerCall(Body body, int calls = 64) {
    for (int k = 0; k < 8; ++k) body();
    constexpr int kBatches = 7;
    const int perBatch = calls / kBatches > 0 ? calls / kBatches : 1;
    double batch[kBatches];
    for (double& b : batch) {
        const double start = zebbench::ThreadSeconds();
        for (int k = 0; k < perBatch; ++k) body();
        b = (zebbench::ThreadSeconds() - start) / perBatch;
    }
    std::sort(batch, batch + kBatches);
    return batch[kBatches / 2];
}

double DualFloor() {
    static const double seconds = SecondsPerCall([] { FloorFrame(DualSetup()); }, 140);
    return seconds;
}
double SingleFloor() {
    static const double seconds = SecondsPerCall([] { FloorFrame(SingleSetup()); }, 700);
    return seconds;
}

// One CalculateDepth of the next frame of a setup, its image released.
void DepthFrame(Setup& s) {
    unsigned short* depth = nullptr;
    s.impl->CalculateDepth(s.pool.Next(), &depth, s.pool.width, s.pool.height);
    benchmark::DoNotOptimize(depth);
    delete[] depth;
}

// CalculateDepth of a setup with the post-filter off, measured once.
double FilterOffSeconds(Setup& s) {
    s.impl->OpenFilter(false);
    return SecondsPerCall([&] { DepthFrame(s); }, 140);
}
double DualFilterOff() {
    static const double seconds = FilterOffSeconds(DualSetup());
    return seconds;
}
double SingleFilterOff() {
    static const double seconds = FilterOffSeconds(SingleSetup());
    return seconds;
}

// The phase arctangent of the C library.
struct LibcAtan2 {
    float operator()(float y, float x) const { return std::atan2(y, x); }
};

// A plain scalar transcription of the dual-frequency computation with the C
// library's atan2f: the per-pixel reference loop on the same frame
// constants, a fresh image per frame as CalculateDepth allocates.
void ScalarAtan2fFrame(Setup& s) {
    const unsigned short* raw = s.pool.Next();
    const int w = s.pool.width, h = s.pool.height;
    zebapi::detail::TagFrame frame;
    zebapi::detail::PrepareTagFrame(*s.impl, raw, w, h, s.impl->m_amplitudeThreshold, 1, frame);
    unsigned short* out = new unsigned short[static_cast<std::size_t>(w) * h];
    std::fill(out, out + 2 * w, static_cast<unsigned short>(0));
    zebapi::detail::LastDistances last;
    zebapi::detail::TagFrameDepthReference<LibcAtan2>(frame, raw, out, last);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    delete[] out;
}

double ScalarAtan2fSeconds() {
    static const double seconds = SecondsPerCall([] { ScalarAtan2fFrame(DualSetup()); }, 14);
    return seconds;
}

// Reports ms per frame, the ratio to the memory floor, and any further
// ratios given as (name, seconds, whether the counter is time / seconds or
// seconds / time).
struct Ratio {
    const char* name;
    double seconds;
    bool inverse;
};

template <typename Body>
void TimeFrames(benchmark::State& state, double floor, Body body, std::initializer_list<Ratio> ratios = {}) {
    long frames = 0;
    const double start = zebbench::ThreadSeconds();
    for (auto _ : state) {
        body();
        ++frames;
    }
    const double perFrame = frames > 0 ? (zebbench::ThreadSeconds() - start) / frames : 0.0;
    state.counters["ms_per_frame"] = perFrame * 1e3;
    state.counters["x_floor"] = floor > 0.0 ? perFrame / floor : 0.0;
    for (const Ratio& r : ratios) {
        if (perFrame <= 0.0 || r.seconds <= 0.0) continue;
        state.counters[r.name] = r.inverse ? r.seconds / perFrame : perFrame / r.seconds;
    }
}

void BM_MemoryFloor(benchmark::State& state) {
    const bool dual = state.range(0) != 0;
    Setup& s = dual ? DualSetup() : SingleSetup();
    TimeFrames(state, dual ? DualFloor() : SingleFloor(), [&] { FloorFrame(s); });
}

void BM_ScalarAtan2fDual640(benchmark::State& state) {
    Setup& s = DualSetup();
    TimeFrames(state, DualFloor(), [&] { ScalarAtan2fFrame(s); });
}

void BM_DualFreq640(benchmark::State& state) {
    Setup& s = DualSetup();
    const bool filter = state.range(0) != 0;
    const double off = filter ? DualFilterOff() : 0.0;
    const double scalar = ScalarAtan2fSeconds();
    s.impl->OpenFilter(filter);
    if (filter) {
        TimeFrames(state, DualFloor(), [&] { DepthFrame(s); }, {{"x_filter_off", off, false}});
    } else {
        TimeFrames(state, DualFloor(), [&] { DepthFrame(s); }, {{"x_faster", scalar, true}});
    }
}

void BM_SingleFreq320(benchmark::State& state) {
    Setup& s = SingleSetup();
    const bool filter = state.range(0) != 0;
    const double off = filter ? SingleFilterOff() : 0.0;
    s.impl->OpenFilter(filter);
    if (filter) {
        TimeFrames(state, SingleFloor(), [&] { DepthFrame(s); }, {{"x_filter_off", off, false}});
    } else {
        TimeFrames(state, SingleFloor(), [&] { DepthFrame(s); });
    }
}

// The same computation on one frame over and over, so that the raw planes
// come from the caches: the part of the time that is arithmetic rather than
// memory traffic.
void BM_DepthCached(benchmark::State& state) {
    Setup& s = state.range(0) != 0 ? DualSetup() : SingleSetup();
    s.impl->OpenFilter(false);
    const unsigned short* raw = s.pool.frames[0].data();
    TimeFrames(state, state.range(0) != 0 ? DualFloor() : SingleFloor(), [&] {
        unsigned short* depth = nullptr;
        s.impl->CalculateDepth(raw, &depth, s.pool.width, s.pool.height);
        benchmark::DoNotOptimize(depth);
        delete[] depth;
    });
}

// --- EdgeFilter -------------------------------------------------------------------

// Depth images of the dual-frequency scene (with the post-filter off), in
// copies filling at least 256 MB; EdgeFilter works on them in place.
struct DepthPool {
    int width = 0, height = 0;
    std::vector<std::vector<unsigned short>> images;
    std::size_t next = 0;
    unsigned short* Next() {
        unsigned short* p = images[next].data();
        next = (next + 1) % images.size();
        return p;
    }
};

DepthPool& EdgePool() {
    static DepthPool pool = [] {
        DepthPool p;
        Setup& s = DualSetup();
        s.impl->OpenFilter(false);
        unsigned short* depth = nullptr;
        s.impl->CalculateDepth(s.pool.Next(), &depth, s.pool.width, s.pool.height);
        p.width = s.pool.width;
        p.height = s.pool.height;
        const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
        p.images = zebtest::ColdCopies(std::vector<unsigned short>(depth, depth + n), kPoolBytes);
        delete[] depth;
        return p;
    }();
    return pool;
}

// The streaming floor of an in-place 16-bit image filter: every value read
// and written once.
void StreamFloorImage(DepthPool& p) {
    unsigned short* img = p.Next();
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    for (std::size_t i = 0; i < n; ++i) img[i] = static_cast<unsigned short>(img[i] ^ 1u);
    benchmark::DoNotOptimize(img);
    benchmark::ClobberMemory();
}

double StreamFloorSeconds() {
    static const double seconds = SecondsPerCall([] { StreamFloorImage(EdgePool()); }, 700);
    return seconds;
}

void BM_StreamFloor640(benchmark::State& state) {
    DepthPool& p = EdgePool();
    TimeFrames(state, StreamFloorSeconds(), [&] { StreamFloorImage(p); });
}

void BM_EdgeFilter640(benchmark::State& state) {
    DepthPool& p = EdgePool();
    TimeFrames(state, StreamFloorSeconds(), [&] {
        unsigned short* img = p.Next();
        zebapi::EdgeFilter(img, p.width, p.height);
        benchmark::DoNotOptimize(img);
    }, {{"x_stream_floor", StreamFloorSeconds(), false}});
}

// EdgeFilter on one image over and over (from the caches). The image is
// refreshed from the pool before every call outside the timing, as the filter
// overwrites it.
void BM_EdgeFilter640Cached(benchmark::State& state) {
    DepthPool& p = EdgePool();
    std::vector<unsigned short> img(p.images[0]);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(p.images[0].begin(), p.images[0].end(), img.begin());
        state.ResumeTiming();
        zebapi::EdgeFilter(img.data(), p.width, p.height);
        benchmark::DoNotOptimize(img.data());
    }
}

// EdgeFilter from the caches on an image of any 16-bit values (uniform), whose
// block means mostly exceed 16000: nearly every step takes the exact form of
// the mean after the common one (the depth scenes above never do).
void BM_EdgeFilter640AnyValuesCached(benchmark::State& state) {
    DepthPool& p = EdgePool();
    std::vector<unsigned short> any(p.images[0].size()), img(any.size());
    std::uint32_t x = 12345;
    for (unsigned short& v : any) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<unsigned short>(x >> 16);
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(any.begin(), any.end(), img.begin());
        state.ResumeTiming();
        zebapi::EdgeFilter(img.data(), p.width, p.height);
        benchmark::DoNotOptimize(img.data());
    }
}

}  // namespace

BENCHMARK(BM_MemoryFloor)->ArgName("dual")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarAtan2fDual640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DualFreq640)->ArgName("postfilter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleFreq320)->ArgName("postfilter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthCached)->ArgName("dual")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFloor640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFilter640Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFilter640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFilter640AnyValuesCached)->Unit(benchmark::kMillisecond);

ZEB_BENCHMARK_MAIN();

// Cost of the infrared image: the SSE2 kernel against its per-pixel
// reference on the two stream sizes (640 x 480 and 320 x 240 depth pixels,
// from the cache), and GetIR against its streaming floor with every raw
// plane taken in turn from at least 256 MB of copies so that it comes from
// DRAM. The ratio is printed at the end from the medians of the repetitions.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "depth/infrared.h"
#include "frame/stream_geometry.h"
#include "ratio_reporter.h"
#include "support/frame_copies.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr int kDepthW = 640, kDepthH = 480;
constexpr std::size_t kColdBytes = zebbench::kColdPoolBytes;
constexpr int kRepetitions = 7;

using Kernel = void (*)(const unsigned short*, unsigned short*, int, int);

void RunInfrared(benchmark::State& state, Kernel kernel) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::vector<unsigned short> raw(std::size_t(4) * width * height);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(0, 2000);
    for (auto& s : raw) s = static_cast<unsigned short>(sample(rng));
    std::vector<unsigned short> ir(std::size_t(width) * height);
    for (auto _ : state) {
        kernel(raw.data(), ir.data(), width, height);
        benchmark::DoNotOptimize(ir.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    state.SetBytesProcessed(state.iterations() * std::int64_t(raw.size()) * 2);
}

void BM_InfraredReference(benchmark::State& state) { RunInfrared(state, zebapi::detail::InfraredReference); }
void BM_Infrared(benchmark::State& state) { RunInfrared(state, zebapi::detail::Infrared); }

using zebapi::detail::kQvgaHeight;
using zebapi::detail::kQvgaWidth;
using zebapi::detail::kVgaHeight;
using zebapi::detail::kVgaWidth;

BENCHMARK(BM_InfraredReference)->Args({kVgaWidth, kVgaHeight})->Args({kQvgaWidth, kQvgaHeight});
BENCHMARK(BM_Infrared)->Args({kVgaWidth, kVgaHeight})->Args({kQvgaWidth, kQvgaHeight});

// --- GetIR from DRAM ------------------------------------------------------------------

std::vector<unsigned short> RawPlane() {
    std::vector<unsigned short> raw(4 * kDepthW * kDepthH);
    std::mt19937 rng(13);
    for (auto& s : raw) s = static_cast<unsigned short>(rng() % 1024);
    return raw;
}

void BM_GetIR(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    const auto raws = zebtest::ColdCopies(RawPlane(), kColdBytes);
    std::vector<unsigned short> ir(kDepthW * kDepthH);
    std::size_t k = 0;
    for (auto _ : state) {
        impl.GetIR(raws[k].data(), ir.data(), kDepthW, kDepthH);
        benchmark::DoNotOptimize(ir.data());
        k = (k + 1) % raws.size();
    }
}
BENCHMARK(BM_GetIR)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The floor: the raw plane read once (a sum of its 64-bit words) and the infrared image
// written once (memset).
void BM_GetIR_Floor(benchmark::State& state) {
    const auto raws = zebtest::ColdCopies(RawPlane(), kColdBytes);
    std::vector<unsigned short> ir(kDepthW * kDepthH);
    std::size_t k = 0;
    for (auto _ : state) {
        const unsigned short* raw = raws[k].data();
        const std::uint64_t sum = zebbench::ReadOnce(raw, raws[k].size() * sizeof(unsigned short));
        std::memset(ir.data(), static_cast<int>(sum & 0xFF), ir.size() * sizeof(unsigned short));
        benchmark::DoNotOptimize(ir.data());
        benchmark::ClobberMemory();
        k = (k + 1) % raws.size();
    }
}
BENCHMARK(BM_GetIR_Floor)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintFloorRatios({{"BM_GetIR", "BM_GetIR_Floor", "GetIR 640 x 480"}});
    });
}

// Infrared image: the vectorised kernel against the scalar reference on the
// two stream sizes (640 x 480 and 320 x 240 depth pixels).
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "depth/infrared.h"
#include "frame/stream_geometry.h"

namespace {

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

void BM_InfraredScalar(benchmark::State& state) { RunInfrared(state, zebapi::detail::InfraredReference); }
void BM_InfraredSimd(benchmark::State& state) { RunInfrared(state, zebapi::detail::Infrared); }

using zebapi::detail::kQvgaHeight;
using zebapi::detail::kQvgaWidth;
using zebapi::detail::kVgaHeight;
using zebapi::detail::kVgaWidth;

BENCHMARK(BM_InfraredScalar)->Args({kVgaWidth, kVgaHeight})->Args({kQvgaWidth, kQvgaHeight});
BENCHMARK(BM_InfraredSimd)->Args({kVgaWidth, kVgaHeight})->Args({kQvgaWidth, kQvgaHeight});

}  // namespace

ZEB_BENCHMARK_MAIN();

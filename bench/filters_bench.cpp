// Bilateral filters on 640 x 480 depth images: the table-driven filters
// against their straight per-pixel exp forms, with the speed-up of each.
//
// Every iteration takes the next frame of a pool larger than the caches
// (as a camera delivers frames into fresh memory), copies it into the work
// image and filters that in place; the straight forms do exactly the same.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include "ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "filters/bilateral_detail.h"
#include "frame/stream_geometry.h"
#include "zebreconstruction/filter_module.h"

namespace {

constexpr int kWidth = zebapi::detail::kVgaWidth;
constexpr int kHeight = zebapi::detail::kVgaHeight;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::size_t kPoolBytes = zebbench::kColdPoolBytes;
// The division rounds down and the added frame makes the pool larger than kPoolBytes: for 256 MiB
// and frames of 614,400 bytes, 436.9 becomes 436, plus 1 gives 437 frames.
constexpr std::size_t kPoolFrames = kPoolBytes / (kPixels * sizeof(unsigned short)) + 1;

// Disc filter settings of the benchmark: radius 3 pixels, spatial sigma 2
// pixels, range sigma 30 mm.
constexpr int kDiscRadius = 3;
constexpr double kDiscSigmaSpatial = 2.0;
constexpr double kDiscSigmaRange = 30.0;

// Depth-like frames: a tilted plane with a step, noise and a few holes.
const std::vector<unsigned short>& Pool() {
    // Built on the first call and then shared, so the four benchmarks filter the same frames. The
    // fixed seed repeats them from run to run with the same library.
    static const std::vector<unsigned short> pool = [] {
        std::vector<unsigned short> p(kPoolFrames * kPixels);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 12.0);
        std::uniform_int_distribution<int> hole(0, 99);
        for (std::size_t f = 0; f < kPoolFrames; ++f) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // The step starts right of the middle column: x = 320 gets nothing, x = 321
                    // gets 600 more. Without noise the values run from 1200 to about 3142 at the
                    // far corner, well inside an unsigned short.
                    double d = 1200.0 + 1.5 * x + 0.8 * y + (x > kWidth / 2 ? 600.0 : 0.0) + noise(rng);
                    // One draw in a hundred on average makes a hole, stored as depth 0.
                    if (hole(rng) == 0) d = 0.0;
                    // Converting a negative double to unsigned short is undefined, so the value is
                    // clamped at 0 before the cast, which then drops the fraction.
                    p[f * kPixels + static_cast<std::size_t>(y) * kWidth + x] =
                        static_cast<unsigned short>(std::max(0.0, d));
                }
            }
        }
        return p;
    }();
    return pool;
}

// The copy is timed along with the filter, which pulls the ratio slightly towards 1: with a copy
// of 0.2 ms, filters of 10 ms and 1 ms show 10.2 / 1.2 = 8.5x instead of 10x.
template <typename Filter>
void RunFilter(benchmark::State& state, Filter filter) {
    // Fetched before the loop so that generating the frames is not timed.
    const std::vector<unsigned short>& pool = Pool();
    std::vector<unsigned short> work(kPixels);
    std::size_t frame = 0;
    for (auto _ : state) {
        // The filter overwrites its input. Without a new copy, later iterations would smooth an
        // already smoothed image, and the pool has to stay unchanged for the other benchmarks.
        std::memcpy(work.data(), pool.data() + frame * kPixels, kPixels * sizeof(unsigned short));
        filter(work.data());
        // Exposing the pointer and then clobbering memory makes the compiler treat the filtered
        // pixels as read, so it cannot drop the writes.
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
        frame = (frame + 1) % kPoolFrames;
    }
    // Counts pixels, so the reported item rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}

void BM_BilateralFiter(benchmark::State& state) {
    RunFilter(state, [](unsigned short* img) {
        zebapi::filter_module::BilateralFiter(img, kWidth, kHeight);
    });
}
void BM_BilateralFiterStraight(benchmark::State& state) {
    RunFilter(state, [](unsigned short* img) {
        zebapi::detail::BilateralFiterReference(img, kWidth, kHeight);
    });
}
void BM_Bilateral_Filter(benchmark::State& state) {
    RunFilter(state, [](unsigned short* img) {
        zebapi::filter_module::Bilateral_Filter(img, kDiscRadius, kDiscSigmaSpatial,
                                                kDiscSigmaRange, kWidth, kHeight);
    });
}
void BM_Bilateral_FilterStraight(benchmark::State& state) {
    RunFilter(state, [](unsigned short* img) {
        zebapi::detail::BilateralFilterReference(img, kDiscRadius, kDiscSigmaSpatial,
                                                 kDiscSigmaRange, kWidth, kHeight);
    });
}

BENCHMARK(BM_BilateralFiter)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BilateralFiterStraight)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Bilateral_Filter)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bilateral_FilterStraight)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv; what remains is reported as unrecognised
    // and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zebbench::ReportMachine();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These strings are the look-up keys for the measured times, so renaming a benchmark function
    // means changing its entry here too.
    const struct {
        const char* fast;
        const char* straight;
    } pairs[] = {{"BM_BilateralFiter", "BM_BilateralFiterStraight"},
                 {"BM_Bilateral_Filter", "BM_Bilateral_FilterStraight"}};
    std::printf("\n640 x 480, speed-up over the straight per-pixel exp form (target >= 5x):\n");
    for (const auto& p : pairs) {
        const double fast = reporter.Time(p.fast);
        const double straight = reporter.Time(p.straight);
        // A pair without two positive times is skipped, which also keeps the division below away
        // from zero.
        if (fast > 0.0 && straight > 0.0) {
            std::printf("  %-22s %8.2f ms   straight %8.2f ms   ratio %5.1fx\n", p.fast, fast,
                        straight, straight / fast);
        }
    }
    benchmark::Shutdown();
    return 0;
}

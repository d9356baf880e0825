// Cost of the output operations: false colour against its streaming floor
// (the bytes it must read and write, touched once, every depth image taken in
// turn from at least 256 MB of copies so that it comes from DRAM) and the PLY
// file (bench/ply_vs_open3d.py compares it with Open3D). The ratio is printed
// at the end from the medians of the repetitions.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "bench_scene.h"
#include "support/frame_copies.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr int kDepthW = 640, kDepthH = 480;
constexpr std::size_t kColdBytes = zebbench::kColdPoolBytes;
constexpr int kRepetitions = 7;

using zebbench::InitialisedInstance;
using zebbench::SceneDepth;

// --- false colour ---------------------------------------------------------------

std::vector<unsigned short> RenderDepth() {
    std::vector<unsigned short> depth(kDepthW * kDepthH);
    std::mt19937 rng(11);
    for (auto& d : depth) {
        const unsigned r = rng() % 100;
        d = static_cast<unsigned short>(r == 0 ? 0 : (r == 1 ? 1 : rng() % 9000));
    }
    return depth;
}

void BM_Convert2RGB(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    const auto depths = zebtest::ColdCopies(RenderDepth(), kColdBytes);
    std::size_t k = 0;
    for (auto _ : state) {
        unsigned char* rgb = nullptr;
        impl.Convert2RGB(&rgb, const_cast<unsigned short*>(depths[k].data()), kDepthW, kDepthH);
        benchmark::DoNotOptimize(rgb);
        delete[] rgb;
        k = (k + 1) % depths.size();
    }
}
BENCHMARK(BM_Convert2RGB)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The floor: the depth image read once and a newly allocated 3-byte image
// (allocated as the operation allocates its own) written once, by memcpy and
// memset.
void BM_Convert2RGB_Floor(benchmark::State& state) {
    const auto depths = zebtest::ColdCopies(RenderDepth(), kColdBytes);
    const std::size_t n = static_cast<std::size_t>(kDepthW) * kDepthH;
    std::size_t k = 0;
    for (auto _ : state) {
        const unsigned short* d = depths[k].data();
        unsigned char* rgb = new unsigned char[3 * n];
        std::memcpy(rgb, d, 2 * n);
        std::memset(rgb + 2 * n, 0, n);
        benchmark::DoNotOptimize(rgb);
        benchmark::ClobberMemory();
        delete[] rgb;
        k = (k + 1) % depths.size();
    }
}
BENCHMARK(BM_Convert2RGB_Floor)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// --- the PLY file -------------------------------------------------------------------

void BM_SavePointCloud(benchmark::State& state) {
    auto impl = InitialisedInstance();
    const std::vector<unsigned short> depth = SceneDepth();
    std::vector<float> points(3 * depth.size());
    impl->GetCloudPoint(depth.data(), points.data(), kDepthW, kDepthH);
    impl->m_width = kDepthW;
    impl->m_height = kDepthH;
    const std::string base = "/tmp/zeb_bench_cloud";
    for (auto _ : state) {
        impl->m_pointCloudFileIndex = 0;
        impl->SavePointCloud(points.data(), base);
    }
    // ZEB_BENCH_KEEP_PLY=path keeps the file (the Open3D comparison reads it).
    const char* keep = std::getenv("ZEB_BENCH_KEEP_PLY");
    if (keep != nullptr && *keep != '\0') {
        std::rename((base + "_0.ply").c_str(), keep);
    } else {
        std::remove((base + "_0.ply").c_str());
    }
    impl->Release();
}
BENCHMARK(BM_SavePointCloud)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
        reporter.PrintFloorRatios({{"BM_Convert2RGB", "BM_Convert2RGB_Floor", "Convert2RGB 640 x 480"}});
    });
}

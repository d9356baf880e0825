// Cost of the per-frame geometry and output operations on full-size frames:
// depth-to-colour registration, point clouds, false colour and the PLY file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr int kDepthW = 640, kDepthH = 480;
constexpr int kColorW = 1920, kColorH = 1080;

std::unique_ptr<zebapi::ReconstructionImpl> InitialisedInstance() {
    auto impl = std::make_unique<zebapi::ReconstructionImpl>();
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    zebapi::CameraCalibrationParam c;
    zebapi::Intrinsics& d = c.depthIntrinsics;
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
    c.rotation[0] = c.rotation[4] = c.rotation[8] = 1.0f;
    c.translation[0] = -25.3f;
    impl->Init(c, c);
    return impl;
}

// A sloping wall with a nearer block: every pixel valid, some overlap.
std::vector<unsigned short> SceneDepth() {
    std::vector<unsigned short> depth(kDepthW * kDepthH);
    for (int r = 0; r < kDepthH; ++r) {
        for (int c = 0; c < kDepthW; ++c) {
            const bool block = r > 150 && r < 330 && c > 200 && c < 440;
            depth[r * kDepthW + c] = static_cast<unsigned short>(block ? 1200 : 2000 + 2 * c);
        }
    }
    return depth;
}

void BM_MapDepthToRGB(benchmark::State& state) {
    auto impl = InitialisedInstance();
    const std::vector<unsigned short> scene = SceneDepth();
    std::vector<unsigned char> nv12(kColorW * kColorH * 3 / 2, 100);
    for (auto _ : state) {
        unsigned short* depth = new unsigned short[scene.size()];
        std::copy(scene.begin(), scene.end(), depth);
        unsigned char* color = nullptr;
        int w = 0, h = 0;
        impl->MapDepthToRGB(&color, &depth, nv12.data(), kColorW, kColorH, w, h);
        benchmark::DoNotOptimize(depth);
        delete[] color;
        delete[] depth;
    }
    impl->Release();
}
BENCHMARK(BM_MapDepthToRGB)->Unit(benchmark::kMillisecond);

// Args: width, height (the depth camera's frame or the colour camera's).
void BM_GetCloudPoint(benchmark::State& state) {
    auto impl = InitialisedInstance();
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    std::vector<unsigned short> depth(static_cast<std::size_t>(w) * h, 1500);
    std::vector<float> points(3 * depth.size());
    for (auto _ : state) {
        impl->GetCloudPoint(depth.data(), points.data(), w, h);
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(depth.size()));
    impl->Release();
}
BENCHMARK(BM_GetCloudPoint)->Args({kDepthW, kDepthH})->Args({kColorW, kColorH})
    ->Unit(benchmark::kMicrosecond);

void BM_Convert2RGB(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    std::vector<unsigned short> depth = SceneDepth();
    for (auto _ : state) {
        unsigned char* rgb = nullptr;
        impl.Convert2RGB(&rgb, depth.data(), kDepthW, kDepthH);
        benchmark::DoNotOptimize(rgb);
        delete[] rgb;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(depth.size()));
}
BENCHMARK(BM_Convert2RGB)->Unit(benchmark::kMicrosecond);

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
    std::remove((base + "_0.ply").c_str());
    impl->Release();
}
BENCHMARK(BM_SavePointCloud)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

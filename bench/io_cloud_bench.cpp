// Writing point clouds with the file library: a 640 x 480 coloured cloud as
// binary PLY (the figure bench/ply_binary_vs_open3d.py compares with
// Open3D), and the other formats for reference. ZEB_BENCH_KEEP_PLY=path keeps
// the coloured binary PLY for that comparison. Every write makes a new
// file, as each frame's output does.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "bench_machine.h"
#include "zebreconstruction/io/point_cloud_files.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kRepetitions = 9;

// A slanted wall with a few holes, coloured by position.
void Scene(cv::Mat& points, cv::Mat& colors) {
    points.create(kHeight, kWidth, CV_32FC3);
    colors.create(kHeight, kWidth, CV_8UC3);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            const float z = 1500.0f + 2.5f * r + 0.75f * c;
            const bool hole = (r * 31 + c * 17) % 97 == 0;
            points.at<cv::Vec3f>(r, c) =
                hole ? cv::Vec3f(0, 0, 0) : cv::Vec3f((c - 319.5f) * z / 524.3f, (r - 239.5f) * z / 523.9f, z);
            colors.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c), static_cast<uchar>(r), static_cast<uchar>(r + c));
        }
}

void Write(benchmark::State& state, zebio::CloudFormat format, bool colored, const char* name) {
    cv::Mat points, colors;
    Scene(points, colors);
    const std::string path = (std::filesystem::current_path() / name).string();
    for (auto _ : state) {
        // Each write makes a new file, as a frame's output does: replacing a
        // file by a rename makes ext4 flush the new one at once.
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        zebio::WritePointCloud(path, points, colored ? colors : cv::Mat(), {format});
    }
    const char* keep = std::getenv("ZEB_BENCH_KEEP_PLY");
    if (keep && *keep && format == zebio::CloudFormat::kPlyBinary && colored) std::rename(path.c_str(), keep);
    else std::remove(path.c_str());
}

void BM_WriteBinaryPlyColoured(benchmark::State& s) { Write(s, zebio::CloudFormat::kPlyBinary, true, "bench_rgb.ply"); }
void BM_WriteBinaryPly(benchmark::State& s) { Write(s, zebio::CloudFormat::kPlyBinary, false, "bench.ply"); }
void BM_WriteAsciiPly(benchmark::State& s) { Write(s, zebio::CloudFormat::kPlyAscii, false, "bench_ascii.ply"); }
void BM_WritePcdColoured(benchmark::State& s) { Write(s, zebio::CloudFormat::kPcd, true, "bench_rgb.pcd"); }

BENCHMARK(BM_WriteBinaryPlyColoured)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteBinaryPly)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteAsciiPly)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_WritePcdColoured)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zebbench::ReportMachine();
    benchmark::RunSpecifiedBenchmarks();
}

// Cost of the per-frame geometry operations on full-size frames:
// depth-to-colour registration against the plain sequence of its OpenCV calls
// (on one OpenCV thread) and point clouds against their streaming floors (the
// bytes they must read and write, touched once). Every frame is taken in turn
// from at least 256 MB of copies so that it comes from DRAM, for an operation
// and its floor alike. The ratios are printed at the end from the medians of
// the repetitions.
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

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ratio_reporter.h"
#include "single_threaded_opencv.h"
#include "bench_scene.h"
#include "support/frame_copies.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr int kDepthW = 640, kDepthH = 480;
constexpr int kColorW = 1920, kColorH = 1080;
constexpr std::size_t kColdBytes = zebbench::kColdPoolBytes;
// The median of seven is the fourth value in order, so up to three disturbed repetitions cannot
// push it beyond the range of the others.
constexpr int kRepetitions = 7;

using zebbench::InitialisedInstance;
using zebbench::SceneDepth;

// NV12 takes 1.5 bytes per pixel: 2,073,600 bytes of luma and 1,036,800 of interleaved chroma,
// 3,110,400 in all. The fixed seed gives both registration benchmarks the same image.
std::vector<unsigned char> RandomNv12() {
    std::vector<unsigned char> nv12(kColorW * kColorH * 3 / 2);
    std::mt19937 rng(3);
    for (auto& b : nv12) b = static_cast<unsigned char>(rng());
    return nv12;
}

// --- registration --------------------------------------------------------------

// The operation as the plain sequence of its OpenCV calls and a scalar
// projection loop, on one OpenCV thread.
void BM_MapDepthToRGB_OpenCvSequence(benchmark::State& state) {
    SingleThreadedOpenCv one;
    auto impl = InitialisedInstance();
    const auto depths = zebtest::ColdCopies(SceneDepth(), kColdBytes);
    const auto frames = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    const zebapi::CameraCalibrationParam& calib = impl->m_calib;
    const zebapi::Intrinsics& lens = calib.colorIntrinsics;
    std::size_t k = 0;
    for (auto _ : state) {
        // Allocation, copy and release are inside the timed loop here and in BM_MapDepthToRGB
        // alike, so they weigh on both sides of the ratio.
        unsigned short* depth = new unsigned short[depths[k].size()];
        std::memcpy(depth, depths[k].data(), depths[k].size() * sizeof(unsigned short));
        // k runs over the depth copies, while a colour image is about five times larger and its
        // pool can hold fewer. The modulo keeps the index valid: with 87 colour copies, k = 100
        // takes number 13.
        const std::vector<unsigned char>& nv12 = frames[k % frames.size()];

        // The conversion expects one single-channel image of 1620 rows: 1080 of luma followed by
        // 540 of chroma. A newly created Mat is continuous, so one memcpy fills it.
        cv::Mat yuv(kColorH * 3 / 2, kColorW, CV_8UC1);
        std::memcpy(yuv.data, nv12.data(), yuv.total());
        cv::Mat bgr;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
        // Has to start at zero, because the stamp below recognises an empty cell by its low value
        // and pixels that no depth reaches must read 0.
        cv::Mat aligned = cv::Mat::zeros(kColorH, kColorW, CV_16UC1);
        cv::Mat undistorted;
        // remap cannot work in place, hence the separate output. Positions that map outside the
        // source become black.
        cv::remap(bgr, undistorted, impl->m_colorMapX, impl->m_colorMapY, cv::INTER_NEAREST,
                  cv::BORDER_CONSTANT, cv::Scalar::all(0));

        cv::Mat R(3, 3, CV_32F);
        // The rotation is stored row by row: i = 5 goes to row 1, column 2.
        for (int i = 0; i < 9; ++i) R.at<float>(i / 3, i % 3) = calib.rotation[i];
        cv::Mat rvec;
        // Going to a rotation vector and back yields a proper rotation matrix even if the stored
        // values are slightly off orthonormal. The pointer r is taken afterwards, so it refers to
        // the final matrix.
        cv::Rodrigues(R, rvec);
        cv::Rodrigues(rvec, R);
        const float* r = R.ptr<float>();
        const float* t = calib.translation;
        for (int row = 0; row < kDepthH; ++row) {
            for (int col = 0; col < kDepthW; ++col) {
                const int i = row * kDepthW + col;
                const unsigned short d = depth[i];
                // Depths 0 to 9 count as no measurement; 10 is the first value projected. The
                // stamp uses the same limit for an empty cell.
                if (d <= 9) continue;
                const float z = d;
                // The ray maps hold x / z and y / z per depth pixel, so scaling by depth gives the
                // point: a ray of 0.5 at depth 1000 gives x = 500.
                const float x = impl->m_rayMapX[i] * z;
                const float y = impl->m_rayMapY[i] * z;
                const float xc = r[0] * x + r[1] * y + r[2] * z + t[0];
                const float yc = r[3] * x + r[4] * y + r[5] * z + t[1];
                const float zc = r[6] * x + r[7] * y + r[8] * z + t[2];
                // Plain pinhole projection without distortion terms, which fits the colour image
                // because that has been undistorted above.
                const float uf = lens.fx * xc / zc + lens.cx;
                const float vf = lens.fy * yc / zc + lens.cy;
                // Casting truncates towards zero, so -0.7 still lands on pixel 0 and 1919.9 on
                // 1919; that is why the lower bound is -1, exclusive. The negated form also
                // rejects NaN, which a zero zc can produce.
                if (!(uf > -1.0f && uf < kColorW && vf > -1.0f && vf < kColorH)) continue;
                const int u = static_cast<int>(uf);
                const int v = static_cast<int>(vf);
                // The centre is overwritten unconditionally, so the later source pixel wins: 2000
                // arriving after 1500 leaves 2000.
                aligned.at<unsigned short>(v, u) = d;
                // The stamp reaches two cells up and left, so points near the border set just
                // their centre and the unchecked accesses below stay inside the image.
                if (u < 2 || u > kColorW - 3 || v < 2 || v > kColorH - 3) continue;
                // Offsets are row, then column: the eight neighbours and three cells two steps
                // away. They close gaps left by spreading 640 x 480 samples over a larger image.
                static const int stamp[][2] = {{0, -1}, {-1, 0}, {-1, -1}, {0, 1},   {1, -1}, {-1, 1},
                                               {1, 0},  {1, 1},  {-2, -2}, {0, -2}, {-2, 0}};
                for (const auto& s : stamp) {
                    unsigned short& cell = aligned.at<unsigned short>(v + s[0], u + s[1]);
                    // Neighbours are filled just when empty, so a stamp does not replace a depth
                    // already written there.
                    if (cell <= 9) cell = d;
                }
            }
        }

        unsigned char* color = new unsigned char[undistorted.total() * 3];
        std::memcpy(color, undistorted.data, undistorted.total() * 3);
        // The median of 25 cells is the 13th value, so a cell whose window holds fewer than 13
        // filled ones becomes 0; isolated depths vanish.
        cv::medianBlur(aligned, aligned, 5);
        // The result has the colour image's size, 2,073,600 values against 307,200, so the input
        // buffer cannot be reused.
        delete[] depth;
        depth = new unsigned short[aligned.total()];
        std::memcpy(depth, aligned.data, aligned.total() * sizeof(unsigned short));
        benchmark::DoNotOptimize(depth);
        benchmark::DoNotOptimize(color);
        delete[] color;
        delete[] depth;
        k = (k + 1) % depths.size();
    }
    impl->Release();
}
BENCHMARK(BM_MapDepthToRGB_OpenCvSequence)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_MapDepthToRGB(benchmark::State& state) {
    auto impl = InitialisedInstance();
    const auto depths = zebtest::ColdCopies(SceneDepth(), kColdBytes);
    const auto frames = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    std::size_t k = 0;
    for (auto _ : state) {
        unsigned short* depth = new unsigned short[depths[k].size()];
        std::memcpy(depth, depths[k].data(), depths[k].size() * sizeof(unsigned short));
        // After the call both pointers are released with delete[], so whatever the call leaves in
        // them must come from new[] or be null.
        unsigned char* color = nullptr;
        int w = 0, h = 0;
        // The parameter is not const, but the pool is reused across iterations; its images must
        // come back unchanged for each round to do the same work.
        impl->MapDepthToRGB(&color, &depth, const_cast<unsigned char*>(frames[k % frames.size()].data()),
                            kColorW, kColorH, w, h);
        benchmark::DoNotOptimize(depth);
        benchmark::DoNotOptimize(color);
        delete[] color;
        delete[] depth;
        k = (k + 1) % depths.size();
    }
    impl->Release();
}
BENCHMARK(BM_MapDepthToRGB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// --- point clouds ----------------------------------------------------------------

// Args: width, height (the depth camera's frame or the colour camera's).
struct CloudSetup {
    // Initialised before the constructor body runs. Each setup owns its instance, and the
    // benchmark calls Release on it after its loop.
    std::unique_ptr<zebapi::ReconstructionImpl> impl = InitialisedInstance();
    std::vector<std::vector<unsigned short>> depths;
    std::vector<std::vector<float>> points;
    CloudSetup(int w, int h) {
        std::vector<unsigned short> depth(static_cast<std::size_t>(w) * h);
        std::mt19937 rng(5);
        // Gives depths from 500 to 6499, so no pixel is a hole and the timing covers a full frame
        // of points.
        for (auto& d : depth) d = static_cast<unsigned short>(500 + rng() % 6000);
        depths = zebtest::ColdCopies(depth, kColdBytes);
        // Outputs too cycle through fresh memory, as a host's new buffers would.
        points = zebtest::ColdCopies(std::vector<float>(3 * depth.size(), 1.0f), kColdBytes);
    }
};

void BM_GetCloudPoint(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    CloudSetup s(w, h);
    // Separate indices, because a cloud takes 12 bytes per pixel and a depth image 2, so the two
    // pools can differ in length.
    std::size_t k = 0, j = 0;
    for (auto _ : state) {
        s.impl->GetCloudPoint(s.depths[k].data(), s.points[j].data(), w, h);
        benchmark::DoNotOptimize(s.points[j].data());
        k = (k + 1) % s.depths.size();
        j = (j + 1) % s.points.size();
    }
    s.impl->Release();
}
BENCHMARK(BM_GetCloudPoint)
    ->Args({kDepthW, kDepthH})
    ->Args({kColorW, kColorH})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The floor: the depth image and both ray maps read once, the three floats of
// every point written once (as three planes, with the library's memcpy).
void BM_GetCloudPoint_Floor(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    CloudSetup s(w, h);
    // The width alone selects the ray maps. A further frame size in Args needs maps of at least w
    // * h entries here, since any width other than 1920 falls back to the depth camera's.
    const bool color = w == kColorW;
    const float* mapX = color ? s.impl->m_colorRayMapX : s.impl->m_rayMapX;
    const float* mapY = color ? s.impl->m_colorRayMapY : s.impl->m_rayMapY;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::size_t k = 0, j = 0;
    for (auto _ : state) {
        const unsigned short* d = s.depths[k].data();
        float* p = s.points[j].data();
        // The planes lie one after another in the 3n floats: at 640 x 480 they start at 0, 307,200
        // and 614,400. Per pixel this reads 10 bytes and writes 12, without computing any
        // coordinates.
        std::memcpy(p, mapX, n * sizeof(float));
        std::memcpy(p + n, mapY, n * sizeof(float));
        for (std::size_t i = 0; i < n; ++i) p[2 * n + i] = static_cast<float>(d[i]);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        k = (k + 1) % s.depths.size();
        j = (j + 1) % s.points.size();
    }
    s.impl->Release();
}
BENCHMARK(BM_GetCloudPoint_Floor)
    ->Args({kDepthW, kDepthH})
    ->Args({kColorW, kColorH})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
        const double sequence = reporter.Time("BM_MapDepthToRGB_OpenCvSequence");
        const double map = reporter.Time("BM_MapDepthToRGB");
        // Both times must be positive, otherwise the line is left out and nothing is divided by
        // zero. For 12 ms against 3 ms it prints 4.00x.
        if (sequence > 0.0 && map > 0.0) {
            std::printf("  MapDepthToRGB: %.3f ms, OpenCV sequence %.3f ms: %.2fx faster (target >= 4x)\n", map,
                        sequence, sequence / map);
        }
        // The keys include the Args suffix, width then height, so changing the sizes registered
        // above means changing these strings as well.
        reporter.PrintFloorRatios({
            {"BM_GetCloudPoint/640/480", "BM_GetCloudPoint_Floor/640/480", "GetCloudPoint 640 x 480"},
            {"BM_GetCloudPoint/1920/1080", "BM_GetCloudPoint_Floor/1920/1080", "GetCloudPoint 1920 x 1080"},
        });
    });
}

// Kernels against the calls they replace: the arctangent against the C
// library's atan2f, the 16-bit medians against cv::medianBlur, NV12
// conversion against cv::cvtColor and the fused remap gather against
// cv::cvtColor followed by cv::remap. OpenCV runs on one thread here (the
// library itself never changes OpenCV's thread setting). Frames are taken in
// turn from at least 256 MB of copies so that they come from DRAM.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "frame/stream_geometry.h"
#include "geometry/color_undistortion.h"
#include "simd/atan2_kernel.h"
#include "simd/median.h"
#include "support/atan2_batch.h"
#include "support/color_kernels.h"
#include "support/frame_copies.h"

#include "single_threaded_opencv.h"

namespace {

using namespace zebapi::detail;

// Every image benchmark below sizes its source pool with this one value, so both sides of a
// comparison read their frames under the same cache conditions.
constexpr std::size_t kColdBytes = zebbench::kColdPoolBytes;

// The first benchmark argument picks the path: 0 the baseline, anything else AVX2. A benchmark
// that calls this must therefore be registered with at least one argument.
KernelPath PathArg(const benchmark::State& state) {
    return state.range(0) ? KernelPath::kAvx2 : KernelPath::kBaseline;
}

// --- arctangent: the two phases of a 640 x 480 dual-frequency frame ---------

struct PhaseArgs {
    // Three arrays of 2 x 640 x 480 = 614400 floats, about 2.5 MB each. Halving integers from
    // -2046 to 2046 gives inputs from -1023 to 1023 in steps of 0.5, so zeros and both signs occur
    // on each axis.
    std::vector<float> y, x, out;
    PhaseArgs() {
        const std::size_t n = 2 * static_cast<std::size_t>(kVgaWidth) * kVgaHeight;
        // The fixed seed gives the same inputs on every run with the same standard library.
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> d(-2046, 2046);
        y.resize(n);
        x.resize(n);
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = 0.5f * static_cast<float>(d(rng));
            x[i] = 0.5f * static_cast<float>(d(rng));
        }
    }
};

// Built on the first call and then shared, so the three arctangent benchmarks work on identical
// inputs and overwrite the same output array. Each calls it before its timing loop, which keeps
// the random generation out of the measurement.
PhaseArgs& Phases() {
    static PhaseArgs p;
    return p;
}

void BM_Atan2f_CLibrary(benchmark::State& state) {
    PhaseArgs& p = Phases();
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.y.size(); ++i) p.out[i] = atan2f(p.y[i], p.x[i]);
        // Nothing reads the results, so the output pointer is handed to the benchmark library to
        // keep the compiler from dropping the stores.
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * p.y.size());
}
BENCHMARK(BM_Atan2f_CLibrary)->Unit(benchmark::kMicrosecond);

void BM_Atan2_ScalarKernel(benchmark::State& state) {
    PhaseArgs& p = Phases();
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.y.size(); ++i) p.out[i] = Atan2(p.y[i], p.x[i]);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * p.y.size());
}
BENCHMARK(BM_Atan2_ScalarKernel)->Unit(benchmark::kMicrosecond);

void BM_Atan2_Batch(benchmark::State& state) {
    PhaseArgs& p = Phases();
    const KernelPath path = PathArg(state);
    for (auto _ : state) {
        zebtest::Atan2Batch(p.y.data(), p.x.data(), p.out.data(), p.y.size(), path);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * p.y.size());
}
BENCHMARK(BM_Atan2_Batch)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// --- medians -----------------------------------------------------------------

cv::Mat RandomDepth(int w, int h) {
    // cv::Mat takes rows before columns, hence h before w.
    cv::Mat m(h, w, CV_16UC1);
    // The upper bound is exclusive, so samples run from 0 to 7499. OpenCV's per-thread generator
    // moves on with each call, so two benchmarks get different images of the same distribution.
    cv::randu(m, 0, 7500);
    return m;
}

void MedianOpenCv(benchmark::State& state, int w, int h, int aperture) {
    // The object needs a name to live until the function returns; an unnamed temporary would be
    // destroyed at the end of this statement, before the loop.
    SingleThreadedOpenCv one;
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomDepth(w, h), kColdBytes);
    cv::Mat dst(h, w, CV_16UC1);
    std::size_t k = 0;
    for (auto _ : state) {
        cv::medianBlur(src[k], dst, aperture);
        // Stepping through the whole pool before coming back to a frame gives the other copies
        // time to push it out of the cache.
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
    // Four bytes per pixel: a 16-bit sample read and a 16-bit sample written, or 8294400 bytes for
    // a 1920 x 1080 frame.
    state.SetBytesProcessed(state.iterations() * w * h * 4);
}

void MedianKernel(benchmark::State& state, int w, int h, int aperture) {
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomDepth(w, h), kColdBytes);
    cv::Mat dst(h, w, CV_16UC1);
    const KernelPath path = PathArg(state);
    std::size_t k = 0;
    for (auto _ : state) {
        // The kernel gets raw pointers, so the destination must already have its full size. The w
        // after each pointer is a row step in samples, not bytes, and holds only for images
        // without row padding.
        MedianBlurU16(src[k].ptr<std::uint16_t>(), w, dst.ptr<std::uint16_t>(), w, w, h, aperture, path);
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(state.iterations() * w * h * 4);
}

void BM_Median5_1920x1080_OpenCv(benchmark::State& s) { MedianOpenCv(s, kColorWidth, kColorHeight, 5); }
void BM_Median5_1920x1080_Kernel(benchmark::State& s) { MedianKernel(s, kColorWidth, kColorHeight, 5); }
void BM_Median3_640x480_OpenCv(benchmark::State& s) { MedianOpenCv(s, kVgaWidth, kVgaHeight, 3); }
void BM_Median3_640x480_Kernel(benchmark::State& s) { MedianKernel(s, kVgaWidth, kVgaHeight, 3); }
// Streaming floor of a 16-bit 1920 x 1080 filter: every sample read once
// from a cold copy and written once.
void BM_Floor_Copy16_1920x1080(benchmark::State& state) {
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomDepth(kColorWidth, kColorHeight), kColdBytes);
    cv::Mat dst(kColorHeight, kColorWidth, CV_16UC1);
    std::size_t k = 0;
    for (auto _ : state) {
        // One copy covers the whole frame, which relies on both images being continuous in memory.
        std::memcpy(dst.data, src[k].data, static_cast<std::size_t>(kColorPixels) * 2);
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(state.iterations() * kColorPixels * 4);
}
BENCHMARK(BM_Floor_Copy16_1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median5_1920x1080_OpenCv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median5_1920x1080_Kernel)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median3_640x480_OpenCv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Median3_640x480_Kernel)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// --- colour: NV12 conversion and the undistorting remap ------------------------

cv::Mat RandomNv12() {
    // NV12 stores a full-size luma plane followed by interleaved chroma at half height: 1080 + 540
    // = 1620 rows of 1920 bytes.
    cv::Mat m(kColorHeight * 3 / 2, kColorWidth, CV_8UC1);
    cv::randu(m, 0, 256);
    return m;
}

void UndistortionMaps(cv::Mat& mapX, cv::Mat& mapY) {
    // The same matrix serves as the input and the output camera, so focal lengths and centre stay
    // as they are and only the lens distortion is removed. The empty rotation means identity.
    const cv::Mat k = (cv::Mat_<double>(3, 3) << 1380.0, 0, 955.5, 0, 1378.0, 542.25, 0, 0, 1);
    const cv::Mat dist = (cv::Mat_<double>(1, 5) << 0.12, -0.31, 0.0012, -0.0007, 0.11);
    cv::initUndistortRectifyMap(k, dist, cv::Mat(), k, cv::Size(kColorWidth, kColorHeight), CV_32FC1, mapX, mapY);
}

void BM_Nv12ToBgr_OpenCv(benchmark::State& state) {
    SingleThreadedOpenCv one;
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    cv::Mat dst;
    std::size_t k = 0;
    for (auto _ : state) {
        cv::cvtColor(src[k], dst, cv::COLOR_YUV2BGR_NV12);
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
    // NV12 input takes 1.5 bytes per pixel and BGR output 3, together 9/2. Multiplying before
    // dividing keeps the integer result exact.
    state.SetBytesProcessed(state.iterations() * kColorPixels * 9 / 2);
}
BENCHMARK(BM_Nv12ToBgr_OpenCv)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToBgr_Kernel(benchmark::State& state) {
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    cv::Mat dst(kColorHeight, kColorWidth, CV_8UC3);
    const KernelPath path = PathArg(state);
    std::size_t k = 0;
    for (auto _ : state) {
        zebtest::Nv12ToBgr(src[k].ptr(), kColorWidth, kColorHeight, dst.ptr(), path);
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(state.iterations() * kColorPixels * 9 / 2);
}
BENCHMARK(BM_Nv12ToBgr_Kernel)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// cvtColor then remap with the float maps, as the registration does it.
void BM_Nv12Undistort_OpenCv(benchmark::State& state) {
    SingleThreadedOpenCv one;
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    cv::Mat mapX, mapY, bgr, dst;
    UndistortionMaps(mapX, mapY);
    std::size_t k = 0;
    for (auto _ : state) {
        // Both bgr and dst start empty; OpenCV allocates them in the first iteration and reuses
        // them afterwards.
        cv::cvtColor(src[k], bgr, cv::COLOR_YUV2BGR_NV12);
        cv::remap(bgr, dst, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_Nv12Undistort_OpenCv)->Unit(benchmark::kMicrosecond);

// The table built once from the same maps, then one fused gather per frame,
// its samples read by gather instructions or by single loads.
void BM_Nv12Undistort_FusedGather(benchmark::State& state) {
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    cv::Mat mapX, mapY;
    UndistortionMaps(mapX, mapY);
    // One entry per output pixel, 2073600 in all. The maps must be filled first, because total()
    // of an empty map is 0.
    std::vector<std::uint32_t> table(mapX.total());
    BuildNearestRemapTable(mapX.ptr<float>(), mapY.ptr<float>(), table.size(), kColorWidth, kColorHeight,
                           table.data());
    cv::Mat dst(kColorHeight, kColorWidth, CV_8UC3);
    const KernelPath path = PathArg(state);
    // The second argument chooses how samples are read: 0 by gathers, 1 by single loads.
    const SampleReads reads = state.range(1) ? SampleReads::kLoads : SampleReads::kGathers;
    std::size_t k = 0;
    for (auto _ : state) {
        RemapGatherNv12ToBgr(src[k].ptr(), kColorWidth, kColorHeight, table.data(), table.size(), dst.ptr(), path,
                             reads);
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
}
// The body reads two arguments, so each registration supplies both. Single loads are measured on
// the AVX2 path only.
BENCHMARK(BM_Nv12Undistort_FusedGather)
    ->ArgNames({"avx2", "loads"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The two-step form: full conversion into a reused image, then the gather.
void BM_Nv12Undistort_ConvertThenGather(benchmark::State& state) {
    const std::vector<cv::Mat> src = zebtest::ColdCopies(RandomNv12(), kColdBytes);
    cv::Mat mapX, mapY;
    UndistortionMaps(mapX, mapY);
    std::vector<std::uint32_t> table(mapX.total());
    BuildNearestRemapTable(mapX.ptr<float>(), mapY.ptr<float>(), table.size(), kColorWidth, kColorHeight,
                           table.data());
    // Allocated once outside the loop, so the timing covers writing and rereading the 6.2 MB
    // intermediate image but not creating it.
    cv::Mat bgr(kColorHeight, kColorWidth, CV_8UC3), dst(kColorHeight, kColorWidth, CV_8UC3);
    const KernelPath path = PathArg(state);
    std::size_t k = 0;
    for (auto _ : state) {
        // The conversion must finish before the gather, which reads the current frame's colours
        // from bgr at positions scattered by the table.
        zebtest::Nv12ToBgr(src[k].ptr(), kColorWidth, kColorHeight, bgr.ptr(), path);
        RemapGatherBgr(bgr.ptr(), kColorWidth, kColorHeight, table.data(), table.size(), dst.ptr(), path);
        k = (k + 1) % src.size();
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_Nv12Undistort_ConvertThenGather)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the unnamed namespace, where a main function would have internal linkage and could
// not start the program.
ZEB_BENCHMARK_MAIN();

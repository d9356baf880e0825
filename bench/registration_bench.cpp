// Cost of the per-frame geometry and output operations on full-size frames:
// depth-to-colour registration against the plain sequence of its OpenCV calls
// (on one OpenCV thread), point clouds and false colour against their
// streaming floors (the bytes they must read and write, touched once), and
// the PLY file. Every frame is taken in turn from at least 256 MB of copies so
// that it comes from DRAM, for an operation and its floor alike. The ratios
// are printed at the end from the medians of the repetitions.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

// Runs the reconstruction operations on synthetic frames and relates their times to a reference
// measured in the same process. Registration is set against a hand-written OpenCV pipeline, while
// point clouds, false colour and infrared are set against floors that merely move the same amount
// of data. The generators use fixed seeds, and Copies() multiplies their output into pools that
// the timed loops step through. RatioReporter collects the medians during the run, and main()
// looks them up by benchmark name afterwards, so a renamed benchmark must be renamed there too.
constexpr int kDepthW = 640, kDepthH = 480;
constexpr int kColorW = 1920, kColorH = 1080;
constexpr std::size_t kColdBytes = zebbench::kColdPoolBytes;
constexpr int kRepetitions = 7;

// OpenCV limited to one thread for the duration of one benchmark.
class SingleThreadedOpenCv {
public:
    // The old thread count is read in the initialiser, before the body changes it, so the
    // destructor can put it back: 8 becomes 1, then 8 again.
    SingleThreadedOpenCv() : saved_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SingleThreadedOpenCv() { cv::setNumThreads(saved_); }
    // A copy would restore the setting a second time, possibly while another object still relies
    // on one thread.
    SingleThreadedOpenCv(const SingleThreadedOpenCv&) = delete;
    SingleThreadedOpenCv& operator=(const SingleThreadedOpenCv&) = delete;

private:
    int saved_;
};

// Enough copies of a buffer that cycling through them defeats the caches.
template <typename T>
std::vector<std::vector<T>> Copies(const std::vector<T>& frame) {
    const std::size_t bytes = frame.size() * sizeof(T);
    // Rounds up so that the pool reaches kColdBytes, with at least two copies. For a pool of
    // 268,435,456 bytes, a 614,400-byte depth image needs 437. The frame must not be empty,
    // because its size is the divisor.
    const std::size_t n = std::max<std::size_t>(2, (kColdBytes + bytes - 1) / bytes);
    return std::vector<std::vector<T>>(n, frame);
}

zebapi::CameraCalibrationParam Calibration() {
    zebapi::CameraCalibrationParam c;
    zebapi::Intrinsics& d = c.depthIntrinsics;
    d.width = 640;
    d.height = 480;
    d.fx = 457.3f;
    d.fy = 461.6f;
    d.cx = 321.7f;
    d.cy = 238.4f;
    d.k1 = -0.12f;
    d.k2 = 0.031f;
    zebapi::Intrinsics& col = c.colorIntrinsics;
    col.fx = 1375.2f;
    col.fy = 1372.8f;
    col.cx = 962.3f;
    col.cy = 541.8f;
    col.k1 = 0.081f;
    col.k2 = -0.152f;
    col.p1 = 0.0011f;
    col.p2 = -0.0007f;
    // Row-major and close to the identity: the first three values produce the x coordinate in the
    // colour camera. The translation below is in depth units, since it is added to coordinates
    // scaled by depth.
    const float R[9] = {0.9998f, -0.0166f, -0.0061f, 0.0165f, 0.9996f, -0.0253f,
                        0.0065f, 0.0252f, 0.9997f};
    std::copy(R, R + 9, c.rotation);
    c.translation[0] = -25.3f;
    c.translation[1] = 1.2f;
    c.translation[2] = 0.8f;
    return c;
}

// The device type is set before Init, and the same calibration is passed for both parameters. A
// benchmark that takes an instance from here calls Release() on it after its loop.
std::unique_ptr<zebapi::ReconstructionImpl> InitialisedInstance() {
    auto impl = std::make_unique<zebapi::ReconstructionImpl>();
    impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const zebapi::CameraCalibrationParam c = Calibration();
    impl->Init(c, c);
    return impl;
}

// A sloping wall with a nearer block and a few holes: most pixels valid,
// some overlap where the block occludes the wall.
std::vector<unsigned short> SceneDepth() {
    std::vector<unsigned short> depth(kDepthW * kDepthH);
    std::mt19937 rng(7);
    for (int r = 0; r < kDepthH; ++r) {
        for (int c = 0; c < kDepthW; ++c) {
            const bool block = r > 150 && r < 330 && c > 200 && c < 440;
            // The block gets depths 1351 to 1529 and the wall 2000 to 3278, so the block is nearer
            // throughout. At row 200, column 300 the block has 1400 where the wall would have
            // 2600.
            unsigned short d = static_cast<unsigned short>(block ? 1200 + r : 2000 + 2 * c);
            // About one pixel in 53 becomes a hole, which the projection skips.
            if (rng() % 53 == 0) d = 0;
            depth[r * kDepthW + c] = d;
        }
    }
    return depth;
}

std::vector<unsigned char> RandomNv12() {
    std::vector<unsigned char> nv12(kColorW * kColorH * 3 / 2);
    std::mt19937 rng(3);
    // The cast keeps the low 8 bits of each draw, so luma and chroma bytes cover 0 to 255.
    for (auto& b : nv12) b = static_cast<unsigned char>(rng());
    return nv12;
}

// --- registration --------------------------------------------------------------

// The operation as the plain sequence of its OpenCV calls and a scalar
// projection loop, on one OpenCV thread.
void BM_MapDepthToRGB_OpenCvSequence(benchmark::State& state) {
    SingleThreadedOpenCv one;
    auto impl = InitialisedInstance();
    const auto depths = Copies(SceneDepth());
    const auto frames = Copies(RandomNv12());
    // Calibration, colour maps and ray maps come from an initialised instance, so the reference
    // works with tables the library itself prepared, and building them is not timed.
    const zebapi::CameraCalibrationParam& calib = impl->m_calib;
    const zebapi::Intrinsics& lens = calib.colorIntrinsics;
    std::size_t k = 0;
    for (auto _ : state) {
        // MapDepthToRGB takes the depth buffer by address and its caller frees whatever it holds
        // afterwards, so a new buffer is filled in each iteration. Both registration benchmarks
        // pay for this allocation and copy.
        unsigned short* depth = new unsigned short[depths[k].size()];
        std::memcpy(depth, depths[k].data(), depths[k].size() * sizeof(unsigned short));
        // k counts depth copies, and the NV12 pool is smaller because its frames are larger, so
        // the index is wrapped again: with 87 frames, k = 100 uses frame 13.
        const std::vector<unsigned char>& nv12 = frames[k % frames.size()];

        cv::Mat yuv(kColorH * 3 / 2, kColorW, CV_8UC1);
        std::memcpy(yuv.data, nv12.data(), yuv.total());
        cv::Mat bgr;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
        // Zero marks a colour pixel that no depth has reached; the stamp below relies on it.
        cv::Mat aligned = cv::Mat::zeros(kColorH, kColorW, CV_16UC1);
        cv::Mat undistorted;
        cv::remap(bgr, undistorted, impl->m_colorMapX, impl->m_colorMapY, cv::INTER_NEAREST,
                  cv::BORDER_CONSTANT, cv::Scalar::all(0));

        cv::Mat R(3, 3, CV_32F);
        for (int i = 0; i < 9; ++i) R.at<float>(i / 3, i % 3) = calib.rotation[i];
        cv::Mat rvec;
        // Converting to a rotation vector and back yields a proper rotation from the four-digit
        // matrix, which is not exactly orthonormal. The result keeps the float type of its input,
        // which the float pointer below depends on.
        cv::Rodrigues(R, rvec);
        cv::Rodrigues(rvec, R);
        const float* r = R.ptr<float>();
        const float* t = calib.translation;
        for (int row = 0; row < kDepthH; ++row) {
            for (int col = 0; col < kDepthW; ++col) {
                const int i = row * kDepthW + col;
                const unsigned short d = depth[i];
                // Depths 0 to 9 count as no measurement; 10 is the first value projected. The
                // stamp uses the same limit to recognise an empty cell.
                if (d <= 9) continue;
                const float z = d;
                // The ray maps hold x and y at unit depth, so multiplying by z gives the 3D point
                // in the depth camera.
                const float x = impl->m_rayMapX[i] * z;
                const float y = impl->m_rayMapY[i] * z;
                const float xc = r[0] * x + r[1] * y + r[2] * z + t[0];
                const float yc = r[3] * x + r[4] * y + r[5] * z + t[1];
                const float zc = r[6] * x + r[7] * y + r[8] * z + t[2];
                // Pinhole projection without lens distortion, because the target is the
                // undistorted colour image. A ray of (0, 0) at depth 2000 gives xc near -37.5, yc
                // near -49.4 and zc near 2000.2, which lands at about (936.5, 507.9).
                const float uf = lens.fx * xc / zc + lens.cx;
                const float vf = lens.fy * yc / zc + lens.cy;
                // Runs before the casts, as converting an out-of-range float to int is undefined.
                // The negated form also rejects NaN. The lower limit is -1 because truncation goes
                // towards zero: -0.5 still becomes column 0.
                if (!(uf > -1.0f && uf < kColorW && vf > -1.0f && vf < kColorH)) continue;
                const int u = static_cast<int>(uf);
                const int v = static_cast<int>(vf);
                // A direct hit overwrites whatever is there, so where two points meet, the later
                // one in row order wins, not the nearer one.
                aligned.at<unsigned short>(v, u) = d;
                // The stamp reaches two pixels up and left, so the outer two rows and columns get
                // the direct hit alone; columns 2 to 1917 are stamped.
                if (u < 2 || u > kColorW - 3 || v < 2 || v > kColorH - 3) continue;
                // Row and column offsets: the eight neighbours plus three cells two steps up or
                // left. The colour image is three times as wide as the depth image, so direct hits
                // alone would leave gaps.
                static const int stamp[][2] = {{0, -1}, {-1, 0}, {-1, -1}, {0, 1},   {1, -1}, {-1, 1},
                                               {1, 0},  {1, 1},  {-2, -2}, {0, -2}, {-2, 0}};
                for (const auto& s : stamp) {
                    unsigned short& cell = aligned.at<unsigned short>(v + s[0], u + s[1]);
                    // Fills empty cells and leaves earlier depths alone, though a later direct hit
                    // may still replace a stamped value.
                    if (cell <= 9) cell = d;
                }
            }
        }

        unsigned char* color = new unsigned char[undistorted.total() * 3];
        std::memcpy(color, undistorted.data, undistorted.total() * 3);
        // Must follow the projection loop, since the 5 x 5 window needs the finished image.
        cv::medianBlur(aligned, aligned, 5);
        delete[] depth;
        // The result has the size of the colour image, so the 614,400-byte buffer is exchanged for
        // one of 4,147,200 bytes.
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
    const auto depths = Copies(SceneDepth());
    const auto frames = Copies(RandomNv12());
    std::size_t k = 0;
    for (auto _ : state) {
        unsigned short* depth = new unsigned short[depths[k].size()];
        std::memcpy(depth, depths[k].data(), depths[k].size() * sizeof(unsigned short));
        // Starts as null and is handed over by address; the loop frees what the call leaves there,
        // as it does with depth.
        unsigned char* color = nullptr;
        int w = 0, h = 0;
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
    std::unique_ptr<zebapi::ReconstructionImpl> impl = InitialisedInstance();
    std::vector<std::vector<unsigned short>> depths;
    std::vector<std::vector<float>> points;
    CloudSetup(int w, int h) {
        std::vector<unsigned short> depth(static_cast<std::size_t>(w) * h);
        std::mt19937 rng(5);
        // Depths run from 500 to 6499, so this input has no holes.
        for (auto& d : depth) d = static_cast<unsigned short>(500 + rng() % 6000);
        depths = Copies(depth);
        // Outputs too cycle through fresh memory, as a host's new buffers would.
        points = Copies(std::vector<float>(3 * depth.size(), 1.0f));
    }
};

void BM_GetCloudPoint(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    CloudSetup s(w, h);
    // The pools differ in length, as a point takes 12 bytes and a depth sample 2, so each needs
    // its own index and wraps by itself.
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
    // The width alone picks the ray maps, which must hold w * h entries. That is true of the two
    // registered sizes; a new size would need its own maps here.
    const bool color = w == kColorW;
    const float* mapX = color ? s.impl->m_colorRayMapX : s.impl->m_rayMapX;
    const float* mapY = color ? s.impl->m_colorRayMapY : s.impl->m_rayMapY;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::size_t k = 0, j = 0;
    for (auto _ : state) {
        const unsigned short* d = s.depths[k].data();
        float* p = s.points[j].data();
        std::memcpy(p, mapX, n * sizeof(float));
        std::memcpy(p + n, mapY, n * sizeof(float));
        for (std::size_t i = 0; i < n; ++i) p[2 * n + i] = static_cast<float>(d[i]);
        benchmark::DoNotOptimize(p);
        // Tells the compiler that the memory may be observed, so it cannot drop the writes as dead
        // stores.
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

// --- false colour ---------------------------------------------------------------

std::vector<unsigned short> RenderDepth() {
    std::vector<unsigned short> depth(kDepthW * kDepthH);
    std::mt19937 rng(11);
    for (auto& d : depth) {
        const unsigned r = rng() % 100;
        // One pixel in a hundred is 0 and another is 1, so both extremes are sure to occur often;
        // the rest lie between 0 and 8999.
        d = static_cast<unsigned short>(r == 0 ? 0 : (r == 1 ? 1 : rng() % 9000));
    }
    return depth;
}

void BM_Convert2RGB(benchmark::State& state) {
    // Used without SetType or Init, unlike the instances for registration and point clouds.
    zebapi::ReconstructionImpl impl;
    const auto depths = Copies(RenderDepth());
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
    const auto depths = Copies(RenderDepth());
    const std::size_t n = static_cast<std::size_t>(kDepthW) * kDepthH;
    std::size_t k = 0;
    for (auto _ : state) {
        const unsigned short* d = depths[k].data();
        unsigned char* rgb = new unsigned char[3 * n];
        // The depth bytes fill two thirds of the image and zeros the rest: 614,400 + 307,200 =
        // 921,600 bytes, each written once.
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

// --- infrared ------------------------------------------------------------------------

std::vector<unsigned short> RawPlane() {
    // Four 10-bit samples per output pixel, 1,228,800 in all.
    std::vector<unsigned short> raw(4 * kDepthW * kDepthH);
    std::mt19937 rng(13);
    for (auto& s : raw) s = static_cast<unsigned short>(rng() % 1024);
    return raw;
}

void BM_GetIR(benchmark::State& state) {
    zebapi::ReconstructionImpl impl;
    const auto raws = Copies(RawPlane());
    // One output buffer is reused in all iterations, and the floor does the same, so just the raw
    // input comes from cold memory.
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

// The floor: the raw plane read once (a vectorised sum) and the infrared image
// written once (memset).
void BM_GetIR_Floor(benchmark::State& state) {
    const auto raws = Copies(RawPlane());
    std::vector<unsigned short> ir(kDepthW * kDepthH);
    std::size_t k = 0;
    for (auto _ : state) {
        const unsigned short* raw = raws[k].data();
        unsigned sum = 0;
        for (std::size_t i = 0; i < raws[k].size(); ++i) sum += raw[i];
        // Using the sum as the fill value keeps the compiler from removing the read loop. At most
        // 1,228,800 * 1023, the sum fits in 32 bits.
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

// --- the PLY file -------------------------------------------------------------------

void BM_SavePointCloud(benchmark::State& state) {
    auto impl = InitialisedInstance();
    const std::vector<unsigned short> depth = SceneDepth();
    std::vector<float> points(3 * depth.size());
    impl->GetCloudPoint(depth.data(), points.data(), kDepthW, kDepthH);
    // SavePointCloud receives no dimensions, so the instance is given those of the cloud
    // beforehand.
    impl->m_width = kDepthW;
    impl->m_height = kDepthH;
    const std::string base = "/tmp/zeb_bench_cloud";
    for (auto _ : state) {
        // Resetting the index makes each iteration rewrite the file ending in _0.ply, the one name
        // that is renamed or removed below.
        impl->m_pointCloudFileIndex = 0;
        impl->SavePointCloud(points.data(), base);
    }
    // ZEB_BENCH_KEEP_PLY=path keeps the file (the Open3D comparison reads it).
    const char* keep = std::getenv("ZEB_BENCH_KEEP_PLY");
    // A variable that is set but empty is treated as unset, and the file is removed.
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zebbench::ReportMachine();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios of medians (same run):\n");
    const double sequence = reporter.Time("BM_MapDepthToRGB_OpenCvSequence");
    const double map = reporter.Time("BM_MapDepthToRGB");
    // Time() returns 0 for a benchmark that was filtered out, so the line appears only if both
    // ran. Here the reference is divided by the operation: 40 ms against 8 ms prints 5.00x.
    if (sequence > 0.0 && map > 0.0) {
        std::printf("  MapDepthToRGB: %.3f ms, OpenCV sequence %.3f ms: %.2fx faster (target >= 4x)\n",
                    map, sequence, sequence / map);
    }
    // Names carry their arguments as registered, because RatioReporter builds its keys as
    // name/width/height.
    const struct {
        const char* op;
        const char* floor;
        const char* label;
    } floors[] = {
        {"BM_GetCloudPoint/640/480", "BM_GetCloudPoint_Floor/640/480", "GetCloudPoint 640 x 480"},
        {"BM_GetCloudPoint/1920/1080", "BM_GetCloudPoint_Floor/1920/1080", "GetCloudPoint 1920 x 1080"},
        {"BM_Convert2RGB", "BM_Convert2RGB_Floor", "Convert2RGB 640 x 480"},
        {"BM_GetIR", "BM_GetIR_Floor", "GetIR 640 x 480"},
    };
    for (const auto& f : floors) {
        const double op = reporter.Time(f.op);
        const double floor = reporter.Time(f.floor);
        if (op > 0.0 && floor > 0.0) {
            // The operation is divided by its floor, so smaller is better: 30 us over 20 us prints
            // 1.50x.
            std::printf("  %-26s %9.1f us, floor %9.1f us: %.2fx its floor (target <= 2x)\n", f.label,
                        op, floor, op / floor);
        }
    }
    benchmark::Shutdown();
    return 0;
}

// Fuzz target: the kernels of the occlusion-aware alignment, fed directly on
// small frames and grids so that one input costs microseconds. A depth frame
// of any content through rays of a pinhole-like camera (or any floats) onto a
// small target grid with or without lens distortion; its samples covered as
// footprints on a grid of any size and stride, and splatted into an occlusion
// grid with its front grid; the visibility test against that grid. Every
// kernel path must give its reference's result bit for bit (a path that
// differs aborts the run), and no path may touch memory outside the buffers
// (the sanitizers watch).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_kernels.h"
#include "geometry/align_samples.h"
#include "geometry/align_splat.h"
#include "geometry/align_visibility.h"
#include "support/kernel_paths.h"

using zebfuzz::Differ;
using zebfuzz::FuzzInput;
using zebtest::KernelPath;
using namespace zebapi::detail;

namespace {

constexpr int kMaxSide = 48;

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool SameSamples(const AlignSamples& a, const AlignSamples& b) {
    return a.width == b.width && a.height == b.height && SameBits(a.u, b.u) && SameBits(a.v, b.v) &&
           SameBits(a.value, b.value);
}

// A float that is mostly `usual`, sometimes anything (NaN, infinities, huge).
float Mostly(FuzzInput& in, float usual) { return in.Pick(8) == 0 ? in.Float() : usual; }

struct Scene {
    AlignFrame frame;
    AlignRays rays;
    AlignTarget target;
    StepTolerance tol;
    bool depthCameraValue = false;
    std::vector<unsigned short> depth;
};

Scene MakeScene(FuzzInput& in) {
    Scene s;
    s.frame.binning = 1 + in.Pick(2);
    s.frame.width = 1 + in.Pick(kMaxSide);
    s.frame.height = 1 + in.Pick(kMaxSide / 2);
    AlignRays& rays = s.rays;
    rays.mapWidth = s.frame.width * s.frame.binning + in.Pick(3);
    rays.mapHeight = s.frame.height * s.frame.binning + in.Pick(3);
    const std::size_t mapCount = static_cast<std::size_t>(rays.mapWidth) * rays.mapHeight;
    rays.x.resize(mapCount);
    rays.y.resize(mapCount);
    rays.z.resize(mapCount);
    // A pinhole's rays turned slightly, or anything.
    const float focal = 20.0f + static_cast<float>(in.Pick(60));
    const float tilt = static_cast<float>(in.Int<std::int8_t>()) / 1024.0f;
    const bool pinhole = in.Pick(4) != 0;
    for (std::size_t i = 0; i < mapCount; ++i) {
        const float c = static_cast<float>(i % static_cast<std::size_t>(rays.mapWidth)) - 0.5f * rays.mapWidth;
        const float r = static_cast<float>(i / static_cast<std::size_t>(rays.mapWidth)) - 0.5f * rays.mapHeight;
        rays.x[i] = pinhole ? Mostly(in, c / focal + tilt) : in.Float();
        rays.y[i] = pinhole ? Mostly(in, r / focal - tilt) : in.Float();
        rays.z[i] = pinhole ? Mostly(in, 1.0f + tilt * c / focal) : in.Float();
    }
    for (float& t : rays.T) t = Mostly(in, static_cast<float>(in.Int<std::int8_t>()));

    s.target.width = 1 + in.Pick(2 * kMaxSide);
    s.target.height = 1 + in.Pick(2 * kMaxSide);
    s.target.distort = in.Bool();
    LensParams& lens = s.target.lens;
    lens.fx = Mostly(in, 10.0f + static_cast<float>(in.Pick(80)));
    lens.fy = Mostly(in, 10.0f + static_cast<float>(in.Pick(80)));
    lens.cx = Mostly(in, 0.5f * s.target.width + static_cast<float>(in.Int<std::int8_t>()) / 16.0f);
    lens.cy = Mostly(in, 0.5f * s.target.height + static_cast<float>(in.Int<std::int8_t>()) / 16.0f);
    for (float* k : {&lens.k1, &lens.k2, &lens.p1, &lens.p2, &lens.k3}) {
        *k = Mostly(in, static_cast<float>(in.Int<std::int8_t>()) / 512.0f);
    }
    s.tol = in.Pick(4) == 0 ? StepTolerance{in.Float(), in.Float()} : StepTolerance{0.05f, 30.0f};
    s.depthCameraValue = in.Bool();

    s.depth.resize(static_cast<std::size_t>(s.frame.width) * s.frame.height);
    // Surfaces at a few depths with holes, or any values.
    if (in.Bool()) {
        in.Fill(s.depth.data(), s.depth.size());
    } else {
        const unsigned short base = static_cast<unsigned short>(200 + in.Int<std::uint16_t>() % 5000);
        for (std::size_t i = 0; i < s.depth.size(); ++i) {
            const int kind = in.Pick(16);
            s.depth[i] = kind == 0 ? 0 : kind == 1 ? static_cast<unsigned short>(in.Int<std::uint16_t>())
                                                   : static_cast<unsigned short>(base + 3 * (i % s.frame.width) + kind);
        }
    }
    return s;
}

void CheckSamples(const Scene& s, AlignSamples& ref) {
    ProjectSamplesReference(s.depth.data(), s.frame, s.rays, s.target, s.depthCameraValue, s.tol, ref);
    zebfuzz::Record(ref.u.data(), static_cast<long long>(ref.u.size()));
    zebfuzz::Record(ref.v.data(), static_cast<long long>(ref.v.size()));
    zebfuzz::Record(ref.value.data(), static_cast<long long>(ref.value.size()));
    for (KernelPath p : zebtest::AvailablePaths()) {
        AlignSamples got;
        ProjectSamples(s.depth.data(), s.frame, s.rays, s.target, s.depthCameraValue, s.tol, got, p);
        if (!SameSamples(got, ref)) Differ("ProjectSamples", p);
    }
}

void CheckFootprints(FuzzInput& in, const Scene& s, const AlignSamples& samples) {
    const NominalPitch pitch = in.Pick(4) == 0
                                   ? NominalPitch{in.Float(), in.Float(), in.Float(), in.Float()}
                                   : NominalPitchOf(s.frame, s.rays, s.target);
    const int scale = 1 + in.Pick(3);
    const int w = 1 + in.Pick(2 * kMaxSide), h = 1 + in.Pick(2 * kMaxSide);
    const std::size_t stride = static_cast<std::size_t>(w) + in.Pick(3);
    // The last row ends where the buffer ends, so that a block of cells
    // passing it reads and writes outside.
    const std::size_t cells = stride * static_cast<std::size_t>(h - 1) + static_cast<std::size_t>(w);
    std::vector<std::uint16_t> ref(cells, 0x5a5a), got(cells);
    SplatFootprintsReference(samples, pitch, scale, s.tol, ref.data(), w, h, stride);
    zebfuzz::Record(ref.data(), static_cast<long long>(ref.size()));
    for (KernelPath p : zebtest::AvailablePaths()) {
        std::fill(got.begin(), got.end(), static_cast<std::uint16_t>(0x5a5a));
        SplatFootprints(samples, pitch, scale, s.tol, got.data(), w, h, stride, p);
        if (got != ref) Differ("SplatFootprints", p);
    }
}

void CheckOcclusion(FuzzInput& in, const Scene& s, const AlignSamples& samples) {
    const int scale = 1 + in.Pick(4);
    // The visibility test reads the 2 x 2 front cells around a point: the
    // aligner's occlusion grids have at least two cells each way.
    const int cw = 2 + in.Pick(kMaxSide), ch = 2 + in.Pick(kMaxSide);
    const std::size_t n = static_cast<std::size_t>(cw) * ch;
    std::vector<std::uint16_t> nearest(n), got(n);
    SplatNearestReference(samples, scale, nearest.data(), cw, ch);
    zebfuzz::Record(nearest.data(), static_cast<long long>(n));
    for (KernelPath p : zebtest::AvailablePaths()) {
        std::fill(got.begin(), got.end(), static_cast<std::uint16_t>(0x5a5a));
        SplatNearest(samples, scale, got.data(), cw, ch, p);
        if (got != nearest) Differ("SplatNearest", p);
    }
    // One value past the last cell, as the visibility test reads it.
    std::vector<std::uint16_t> front(n + 1, 0), frontRef(n + 1, 0);
    FrontOfFourReference(nearest.data(), cw, ch, frontRef.data());
    FrontOfFour(nearest.data(), cw, ch, front.data());
    if (front != frontRef) Differ("FrontOfFour", KernelPath::kBaseline);

    VisibilityInputs vin;
    vin.samples = &samples;
    vin.depth = s.depth.data();
    vin.front = frontRef.data();
    vin.cw = cw;
    vin.ch = ch;
    vin.inv = 1.0f / static_cast<float>(scale);
    vin.colorWidth = s.target.width;
    vin.colorHeight = s.target.height;
    vin.lens = s.target.lens;
    vin.invFx = 1.0f / s.target.lens.fx;
    vin.invFy = 1.0f / s.target.lens.fy;
    vin.tol = s.tol;
    vin.rawSource = in.Bool();
    const std::size_t count = static_cast<std::size_t>(samples.width) * samples.height;
    const std::size_t begin = in.Pick(static_cast<int>(count < 255 ? count + 1 : 255));
    const std::size_t end = begin + in.Pick(static_cast<int>(count - begin < 255 ? count - begin + 1 : 255));
    // Indexed by sample, as the aligner passes them; only [begin, end) is written.
    std::vector<std::uint8_t> visibleRef(count, 0xa5), visible(count);
    std::vector<std::uint32_t> sourceRef(count, 0xa5a5a5a5u), source(count);
    VisibilityReference(vin, begin, end, visibleRef.data(), sourceRef.data());
    zebfuzz::Record(visibleRef.data(), static_cast<long long>(count));
    zebfuzz::Record(sourceRef.data(), static_cast<long long>(count));
    for (KernelPath p : zebtest::AvailablePaths()) {
        std::fill(visible.begin(), visible.end(), static_cast<std::uint8_t>(0xa5));
        std::fill(source.begin(), source.end(), 0xa5a5a5a5u);
        Visibility(vin, begin, end, visible.data(), source.data(), p);
        if (visible != visibleRef || source != sourceRef) Differ("Visibility", p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const Scene scene = MakeScene(in);
    AlignSamples samples;
    CheckSamples(scene, samples);
    CheckFootprints(in, scene, samples);
    CheckOcclusion(in, scene, samples);
    return 0;
}

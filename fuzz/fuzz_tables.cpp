// Fuzz target: the tables Init builds and the kernels that read them, fed
// directly on small sizes so that one input costs microseconds: the colour
// remap table from arbitrary maps (NaN, infinities, huge and negative
// coordinates), its run plan, the gathers and the plan's remap on every
// kernel path against their per-pixel references; the extrinsics a record
// resolves to; and the depth-to-colour projection of a small depth image on
// every path against its reference. A fast path that differs from its
// reference on any byte aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "fuzz_kernels.h"
#include "geometry/color_undistortion.h"
#include "geometry/depth_projection.h"
#include "geometry/extrinsics.h"
#include "support/kernel_paths.h"

using zebfuzz::Differ;
using zebfuzz::FuzzInput;
using zebtest::KernelPath;

namespace {

// Bounds each side drawn here: RemapTables gets even sizes from 2 to 48, Projection sizes from 1
// to 48. Pick reads a single byte, so a bound above 256 would leave the larger sizes unreachable.
constexpr int kMaxSide = 48;

// A map coordinate: mostly inside a small source, sometimes at its border,
// outside it, or not a number at all.
float MapValue(FuzzInput& in, int side) {
    switch (in.Pick(4)) {
        case 0: return in.Float();
        // Whole and half positions from -2.5 to side + 1.5, which puts samples exactly on rounding
        // ties and just past both borders.
        case 1: return static_cast<float>(in.Pick(side + 4) - 2) + 0.5f * static_cast<float>(in.Pick(3) - 1);
        // Steps of 1/64 from -1 to just under side + 1: with side 48 the remainder is at most
        // 3199, giving 48.984.
        default: return static_cast<float>(in.Int<std::uint16_t>() % (64 * (side + 2))) / 64.0f - 1.0f;
    }
}

void RemapTables(FuzzInput& in) {
    // Even sizes: the NV12 layout needs them.
    const int w = 2 * (1 + in.Pick(kMaxSide / 2)), h = 2 * (1 + in.Pick(kMaxSide / 2));
    const std::size_t n = static_cast<std::size_t>(w) * h;
    cv::Mat mapX(h, w, CV_32FC1), mapY(h, w, CV_32FC1);
    const bool smooth = in.Bool();  // a lens-like map, so that the plan finds runs
    const float sx = 1.0f + static_cast<float>(in.Int<std::int8_t>()) / 512.0f;
    const float dy = static_cast<float>(in.Int<std::int8_t>()) / 256.0f;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (smooth) {
                mapX.at<float>(r, c) = sx * static_cast<float>(c) + dy * static_cast<float>(r);
                mapY.at<float>(r, c) = static_cast<float>(r) + dy * static_cast<float>(c);
            } else {
                mapX.at<float>(r, c) = MapValue(in, w);
                mapY.at<float>(r, c) = MapValue(in, h);
            }
        }
    if (smooth && in.Bool()) mapX.at<float>(in.Pick(h), in.Pick(w)) = in.Float();

    const auto entries = zebapi::detail::BuildColorRemapEntries(mapX, mapY);
    std::vector<std::uint32_t> table(n);
    zebapi::detail::BuildNearestRemapTable(mapX.ptr<float>(), mapY.ptr<float>(), n, w, h, table.data());
    if (std::memcmp(table.data(), entries.get(), n * sizeof(std::uint32_t)) != 0) {
        std::fprintf(stderr, "the remap table differs between its two builders\n");
        std::abort();
    }
    zebfuzz::Record(table.data(), static_cast<long long>(n));

    std::vector<std::uint8_t> nv12(n * 3 / 2), bgr(3 * n);
    in.FillBytes(nv12.data(), nv12.size());
    in.FillBytes(bgr.data(), bgr.size());

    std::vector<std::uint8_t> ref(3 * n, 0x5a), got(3 * n);
    // A source of another size than the table was built for must never be
    // read outside.
    const int srcW = in.Bool() ? w : 2 * (1 + in.Pick(kMaxSide / 2));
    const int srcH = in.Bool() ? h : 2 * (1 + in.Pick(kMaxSide / 2));
    std::vector<std::uint8_t> otherBgr(3 * static_cast<std::size_t>(srcW) * srcH);
    in.FillBytes(otherBgr.data(), otherBgr.size());
    zebapi::detail::RemapGatherBgrReference(otherBgr.data(), srcW, srcH, table.data(), n, ref.data());
    zebfuzz::Record(ref.data(), static_cast<long long>(ref.size()));
    for (KernelPath p : zebtest::AvailablePaths()) {
        std::fill(got.begin(), got.end(), 0x5a);
        zebapi::detail::RemapGatherBgr(otherBgr.data(), srcW, srcH, table.data(), n, got.data(), p);
        if (got != ref) Differ("RemapGatherBgr", p);
    }

    std::fill(ref.begin(), ref.end(), 0x5a);
    zebapi::detail::RemapGatherNv12ToBgrReference(nv12.data(), w, h, table.data(), n, ref.data());
    zebfuzz::Record(ref.data(), static_cast<long long>(ref.size()));
    for (KernelPath p : zebtest::AvailablePaths()) {
        std::fill(got.begin(), got.end(), 0x5a);
        zebapi::detail::RemapGatherNv12ToBgr(nv12.data(), w, h, table.data(), n, got.data(), p);
        if (got != ref) Differ("RemapGatherNv12ToBgr", p);
    }

    const zebapi::detail::RemapPlan plan = zebapi::detail::BuildRemapPlan(table.data(), w, h);
    zebfuzz::Record(plan.windowRows);
    zebfuzz::Record(static_cast<long long>(plan.runs.size()));
    if (plan.windowRows > 0 && zebapi::detail::PathAvailable(KernelPath::kAvx2)) {
        std::fill(got.begin(), got.end(), 0x5a);
        zebapi::detail::RemapNv12ThroughPlan(plan, nv12.data(), got.data());
        if (got != ref) Differ("RemapNv12ThroughPlan", KernelPath::kAvx2);
    }

    // The whole colour undistortion through the table it was built with.
    zebfuzz::CheckColorUndistortion(mapX, mapY, nv12.data());
}

// Fills R and T, which Projection then passes to the reference and to each path alike, even when
// they hold NaN or infinities.
void Extrinsics(FuzzInput& in, float R[9], float T[3]) {
    zebapi::CameraCalibrationParam c;
    c.colorIntrinsics.fx = in.Pick(4) == 0 ? in.Float() : 1000.0f;
    for (float& v : c.rotation) v = in.Float();
    if (in.Bool()) {
        // Indices 0, 4 and 8 form the diagonal, so this is the identity. The nine values drawn
        // above are consumed either way.
        for (int i = 0; i < 9; ++i) c.rotation[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }
    for (float& v : c.translation) v = in.Pick(2) ? in.Float() : static_cast<float>(in.Int<std::int8_t>());
    // Drawn independently of the three values below, so the count can be negative or far larger
    // than what is filled in.
    c.extrinsicAdjustCount = in.Count();
    for (int i = 0; i < 3; ++i) c.extrinsicAdjust[i] = in.Pick(2) ? 0.0f : in.Float();
    zebapi::detail::ResolveExtrinsics(c, R, T);
    zebfuzz::Record(R, 9);
    zebfuzz::Record(T, 3);
}

void Projection(FuzzInput& in) {
    float R[9], T[3];
    Extrinsics(in, R, T);
    zebapi::detail::DepthLayout layout;
    layout.width = 1 + in.Pick(kMaxSide);
    layout.height = 1 + in.Pick(kMaxSide);
    layout.binning = 1 + in.Pick(2);
    layout.mapWidth = (layout.width - 1) * layout.binning + 1 + in.Pick(4);
    const std::size_t mapRows = static_cast<std::size_t>((layout.height - 1) * layout.binning + 1);
    const std::size_t mapCount = mapRows * static_cast<std::size_t>(layout.mapWidth);
    std::vector<float> rayX(mapCount), rayY(mapCount);
    const bool rays = in.Bool();  // a pinhole's rays, or anything
    for (std::size_t i = 0; i < mapCount; ++i) {
        const int c = static_cast<int>(i % static_cast<std::size_t>(layout.mapWidth));
        const int r = static_cast<int>(i / static_cast<std::size_t>(layout.mapWidth));
        rayX[i] = rays ? (static_cast<float>(c) - 0.5f * static_cast<float>(layout.mapWidth)) / 40.0f : in.Float();
        rayY[i] = rays ? (static_cast<float>(r) - 0.5f * static_cast<float>(mapRows)) / 40.0f : in.Float();
    }
    std::vector<unsigned short> depth(static_cast<std::size_t>(layout.width) * layout.height);
    in.Fill(depth.data(), depth.size(), in.Bool() ? 0x1fff : 0xffff);
    zebapi::detail::Pinhole lens{};
    if (in.Bool()) {
        lens = {in.Float(), in.Float(), in.Float(), in.Float()};
    } else {
        lens = {30.0f + in.Pick(40), 30.0f + in.Pick(40), static_cast<float>(in.Pick(kMaxSide)),
                static_cast<float>(in.Pick(kMaxSide))};
    }
    const int outW = 1 + in.Pick(kMaxSide), outH = 1 + in.Pick(kMaxSide);
    zebfuzz::CheckProjection(depth.data(), layout, rayX.data(), rayY.data(), R, T, lens, outW, outH);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    // The low bit of the first byte picks the half to run. An empty input reads as zeros and goes
    // to Projection with a 1 x 1 depth image, map and output.
    if (in.Bool()) {
        RemapTables(in);
    } else {
        Projection(in);
    }
    return 0;
}

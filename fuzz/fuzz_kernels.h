// Checks shared by the fuzz targets that call kernels directly: each runs a
// kernel on every path this CPU has and aborts when a path differs from the
// per-pixel reference on any byte, so the fuzzer reports the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "geometry/color_undistortion.h"
#include "geometry/depth_projection.h"
#include "support/kernel_paths.h"

namespace zebfuzz {

[[noreturn]] inline void Differ(const char* kernel, zebtest::KernelPath path) {
    std::fprintf(stderr, "%s on the %s path differs from its reference\n", kernel, zebtest::PathName(path));
    std::abort();
}

// The colour undistortion of an NV12 frame of the maps' size (even width
// and height), through the table and run plan built from the maps the way
// GetRgbdRt builds them, and without a table, on every path.
inline void CheckColorUndistortion(const cv::Mat& mapX, const cv::Mat& mapY, const std::uint8_t* nv12) {
    using namespace zebapi::detail;
    const std::size_t bytes = 3 * mapX.total();
    std::vector<std::uint8_t> ref(bytes, 0x5a), got(bytes);
    UndistortColorReference(mapX, mapY, nv12, ref.data());
    Record(ref.data(), static_cast<long long>(ref.size()));
    ColorRemapTable built;
    built.mapX = mapX;
    built.mapY = mapY;
    built.entries = BuildColorRemapEntries(mapX, mapY);
    built.plan = BuildRemapPlan(built.entries.get(), mapX.cols, mapX.rows);
    Record(built.plan.windowRows);
    Record(static_cast<long long>(built.plan.runs.size()));
    const ColorRemapTable* const tables[] = {&built, nullptr};
    for (zebtest::KernelPath p : zebtest::AvailablePaths()) {
        for (const ColorRemapTable* t : tables) {
            std::fill(got.begin(), got.end(), 0x5a);
            UndistortColor(t, mapX, mapY, nv12, got.data(), p);
            if (got != ref) Differ("UndistortColor", p);
        }
    }
}

// The depth-to-colour projection of a depth image into an outW x outH
// image, on every path. The ray maps hold the map rows and columns the
// layout addresses.
inline void CheckProjection(const unsigned short* depth, const zebapi::detail::DepthLayout& layout,
                            const float* rayX, const float* rayY, const float R[9], const float T[3],
                            const zebapi::detail::Pinhole& lens, int outW, int outH) {
    using namespace zebapi::detail;
    cv::Mat ref(outH, outW, CV_16UC1, cv::Scalar(0));
    ProjectDepthToColorReference(depth, layout, rayX, rayY, R, T, lens, ref);
    Record(ref.ptr<unsigned short>(), static_cast<long long>(ref.total()));
    for (zebtest::KernelPath p : zebtest::AvailablePaths()) {
        cv::Mat got(outH, outW, CV_16UC1, cv::Scalar(0));
        ProjectDepthToColor(depth, layout, rayX, rayY, R, T, lens, got, p);
        if (cv::countNonZero(got != ref) != 0) Differ("ProjectDepthToColor", p);
    }
}

}  // namespace zebfuzz

// Runs of a nearest-neighbour remap table, and the size of the window of
// converted source rows that serves them in one top-to-bottom pass.
#include <algorithm>
#include <cstring>
#include <memory>

#include "geometry/color_remap.h"
#include "simd/remap_table.h"

namespace zebapi {
namespace detail {

namespace {

// Windows beyond this many rows would not stay in the core's cache.
constexpr int kMaxWindowRows = 128;
// Shorter runs on average and the per-pixel gather is as fast.
constexpr double kMinMeanRun = 4.0;

}  // namespace

RemapPlan BuildRemapPlan(const std::uint32_t* entries, int width, int height) {
    RemapPlan plan;
    plan.width = width;
    plan.height = height;
    if (width < 16 || height < 2 || (width | height) & 1 || width >= kRunOutside ||
        height >= kRunOutside) {
        return plan;
    }
    plan.rowStart.reserve(static_cast<std::size_t>(height) + 1);
    plan.rowNeeds.assign(static_cast<std::size_t>(height), -1);
    int next = 0;    // source rows converted so far (even) when row r is served
    int window = 2;
    for (int r = 0; r < height; ++r) {
        plan.rowStart.push_back(static_cast<std::uint32_t>(plan.runs.size()));
        const std::uint32_t* row = entries + static_cast<std::size_t>(r) * width;
        int lowest = height, highest = -1;
        for (int c = 0; c < width;) {
            const std::uint32_t e = row[c];
            const bool inside = e != kRemapOutside && (e & 0xFFFFu) < static_cast<unsigned>(width) &&
                                (e >> 16) < static_cast<unsigned>(height);
            int n = 1;
            if (inside) {
                while (c + n < width && n < kRunOutside - 1 && row[c + n] == e + static_cast<std::uint32_t>(n) &&
                       (e & 0xFFFFu) + n < static_cast<unsigned>(width)) {
                    ++n;
                }
                const int y = static_cast<int>(e >> 16);
                lowest = std::min(lowest, y);
                highest = std::max(highest, y);
                plan.runs.push_back({static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(e & 0xFFFFu),
                                     static_cast<std::uint16_t>(y)});
            } else {
                auto outside = [&](std::uint32_t x) {
                    return x == kRemapOutside || (x & 0xFFFFu) >= static_cast<unsigned>(width) ||
                           (x >> 16) >= static_cast<unsigned>(height);
                };
                while (c + n < width && n < kRunOutside - 1 && outside(row[c + n])) ++n;
                plan.runs.push_back({static_cast<std::uint16_t>(n), 0, kRunOutside});
            }
            c += n;
        }
        plan.rowNeeds[static_cast<std::size_t>(r)] = highest;
        if (highest >= 0) {
            // Rows are converted in pairs up to the highest one needed so
            // far; the window must still hold the lowest this row needs.
            next = std::max(next, (highest + 2) & ~1);
            window = std::max(window, next - lowest);
        }
    }
    plan.rowStart.push_back(static_cast<std::uint32_t>(plan.runs.size()));
    window = (window + 1) & ~1;
    const double meanRun = static_cast<double>(width) * height / static_cast<double>(plan.runs.size());
    if (window > kMaxWindowRows || meanRun < kMinMeanRun) {
        plan.runs.clear();
        plan.rowStart.clear();
        plan.rowNeeds.clear();
        return plan;
    }
    plan.windowRows = window;
    return plan;
}

void RemapNv12ThroughPlan(const RemapPlan& plan, const std::uint8_t* nv12, std::uint8_t* dst) {
    if (plan.windowRows <= 0) return;
    const std::size_t stride = RemapWindowStride(plan.width);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(plan.width);
    std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[stride * plan.windowRows]);
    for (int k = 0; k < plan.windowRows; ++k) {
        std::memset(window.get() + stride * k + rowBytes, 0, kRemapWindowSlack);
    }
    const RemapPlanView view{plan.width,           plan.height,         plan.windowRows,
                             plan.rowStart.data(), plan.rowNeeds.data(), plan.runs.data()};
    RemapNv12ThroughPlanAvx2(view, nv12, window.get(), dst);
}

}  // namespace detail
}  // namespace zebapi

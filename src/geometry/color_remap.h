// The colour undistortion as a table of integer source positions: built once
// by GetRgbdRt from the colour maps it has just made, and looked up by every
// registration frame instead of rounding the float maps again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/color_remap_kernel.h"

namespace zebapi {
namespace detail {

struct RemapPlan {
    int width = 0;
    int height = 0;
    // Converted source rows kept at a time (even); 0 when the table does not
    // suit runs (too short on average, or source rows too far apart for a
    // small window) and the per-pixel gather is used instead.
    int windowRows = 0;
    std::vector<std::uint32_t> rowStart;  // runs of row r: [rowStart[r], rowStart[r + 1])
    std::vector<int> rowNeeds;            // highest source row row r samples, -1 for none
    std::vector<RemapRun> runs;
};

// The plan of a width x height table sampling a source of the same size.
RemapPlan BuildRemapPlan(const std::uint32_t* entries, int width, int height);

// dst (width x height x 3) = the NV12 frame (width x height) converted and
// remapped through the plan's table. Needs AVX2 and a plan with
// windowRows > 0; allocates the window of converted rows.
void RemapNv12ThroughPlan(const RemapPlan& plan, const std::uint8_t* nv12, std::uint8_t* dst);

struct ColorRemapTable {
    // The maps the table was built from. Holding them keeps their buffers
    // alive, so a buffer address can never be reused by other maps while
    // this table exists.
    cv::Mat mapX;
    cv::Mat mapY;
    // One entry per undistorted pixel, row-major (see remap_table.h).
    std::unique_ptr<std::uint32_t[]> entries;
    RemapPlan plan;

    // True when `x` and `y` are still the very matrices the table was built
    // from (same buffers, size and layout). Maps a host installs itself are
    // other matrices and are not served from this table.
    bool BuiltFrom(const cv::Mat& x, const cv::Mat& y) const;
};

// A table for maps of one CV_32FC1 channel, rows x cols, sampling a source
// image of the same size. Any row stride is accepted.
std::unique_ptr<std::uint32_t[]> BuildColorRemapEntries(const cv::Mat& mapX, const cv::Mat& mapY);

}  // namespace detail
}  // namespace zebapi

// The colour undistortion as a table of integer source positions: built once
// by GetRgbdRt from the colour maps it has just made, and looked up by every
// registration frame instead of rounding the float maps again.
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

namespace zebapi {
namespace detail {

struct ColorRemapTable {
    // The maps the table was built from. Holding them keeps their buffers
    // alive, so a buffer address can never be reused by other maps while
    // this table exists.
    cv::Mat mapX;
    cv::Mat mapY;
    // One entry per undistorted pixel, row-major (see remap_table.h).
    std::unique_ptr<std::uint32_t[]> entries;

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

// Colour undistortion: the 1920 x 1080 NV12 colour frame converted to BGR and
// resampled through the colour lens's undistortion maps, exactly as
// cv::cvtColor(COLOR_YUV2BGR_NV12) followed by cv::remap(INTER_NEAREST,
// BORDER_CONSTANT, 0) would do it.
//
// The maps are turned once (by GetRgbdRt) into a table of integer source
// positions, and the table into runs of neighbouring source pixels. A frame
// then goes through UndistortColor, the one dispatch point: on the AVX2 path
// source rows are converted in pairs into a small window and the runs copied
// out of it (or, for tables without usable runs, each pixel is gathered and
// converted on its own); on the baseline path OpenCV's conversion and remap
// are the faster exact forms.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// --- NV12 to BGR, one pixel --------------------------------------------------

// BT.601 limited range in 20-bit fixed point, rounded by adding half before
// the shift, saturated to 0..255: OpenCV's NV12 conversion.
struct Nv12Coefficients {
    static constexpr int kShift = 20;
    static constexpr int kRound = 1 << (kShift - 1);
    static constexpr int kY = 1220542;     // 1.164 * 2^20, applied to max(Y - 16, 0)
    static constexpr int kUtoB = 2116026;  // 2.018
    static constexpr int kUtoG = -409993;  // -0.391
    static constexpr int kVtoG = -852492;  // -0.813
    static constexpr int kVtoR = 1673527;  // 1.596
};

inline std::uint8_t SaturateToByte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The chroma terms shared by the 2 x 2 luma samples of one U, V pair.
struct ChromaTerms {
    int r, g, b;
};

inline ChromaTerms Nv12Chroma(std::uint8_t u, std::uint8_t v) {
    using C = Nv12Coefficients;
    const int uu = static_cast<int>(u) - 128;
    const int vv = static_cast<int>(v) - 128;
    return {C::kRound + C::kVtoR * vv, C::kRound + C::kVtoG * vv + C::kUtoG * uu, C::kRound + C::kUtoB * uu};
}

// One pixel: bgr[0] = blue, bgr[1] = green, bgr[2] = red.
inline void Nv12PixelToBgr(std::uint8_t y, ChromaTerms c, std::uint8_t* bgr) {
    using C = Nv12Coefficients;
    const int yy = (y > 16 ? static_cast<int>(y) - 16 : 0) * C::kY;
    bgr[0] = SaturateToByte((yy + c.b) >> C::kShift);
    bgr[1] = SaturateToByte((yy + c.g) >> C::kShift);
    bgr[2] = SaturateToByte((yy + c.r) >> C::kShift);
}

// --- the table of source positions --------------------------------------------

// Table entry: source row in the high 16 bits, column in the low 16 bits,
// or kRemapOutside for a pixel of the constant border.
constexpr std::uint32_t kRemapOutside = 0xFFFFFFFFu;

// A map coordinate as OpenCV's remap uses it: cvRound (half to even; NaN and
// values outside the int range give INT_MIN) saturated to a 16-bit integer.
// On x86-64 that is one cvtss2si, which rounds in the current mode and gives
// INT_MIN for exactly those values, where nearbyint and the range test
// would be a call into the maths library for each coordinate.
inline int RemapCoordinate(float v) {
#if defined(__SSE__)
    const int r = _mm_cvtss_si32(_mm_set_ss(v));
#else
    int r;
    if (v >= -2147483648.0f && v < 2147483648.0f) r = static_cast<int>(std::nearbyint(v));
    else r = -2147483647 - 1;
#endif
    return r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
}

// table[i] for the count destination pixels whose map coordinates are
// mapX[i], mapY[i], for a source image of srcWidth x srcHeight pixels
// (each at most 32767, as cv::remap requires; a larger size marks every pixel
// outside).
void BuildNearestRemapTable(const float* mapX, const float* mapY, std::size_t count, int srcWidth,
                            int srcHeight, std::uint32_t* table);

// A table for maps of one CV_32FC1 channel, rows x cols, sampling a source
// image of the same size. Any row stride is accepted.
std::unique_ptr<std::uint32_t[]> BuildColorRemapEntries(const cv::Mat& mapX, const cv::Mat& mapY);

// --- runs of the table ------------------------------------------------------------

// Along a destination row, neighbouring pixels whose sources are neighbours
// on one source row form a run that is one block copy of converted pixels;
// pixels outside the source form runs of zeros.
struct RemapRun {
    std::uint16_t length;  // destination pixels
    std::uint16_t srcX;
    std::uint16_t srcY;    // kRunOutside for a run of zeros
};
constexpr std::uint16_t kRunOutside = 0xFFFF;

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

// Everything GetRgbdRt prepares for the registration's colour frames.
struct ColorRemapTable {
    // The maps the table was built from. Holding them keeps their buffers
    // alive, so a buffer address can never be reused by other maps while
    // this table exists.
    cv::Mat mapX;
    cv::Mat mapY;
    // One entry per undistorted pixel, row-major.
    std::unique_ptr<std::uint32_t[]> entries;
    RemapPlan plan;

    // True when `x` and `y` are still the very matrices the table was built
    // from (same buffers, size and layout). Maps a host installs itself are
    // other matrices and are not served from this table.
    bool BuiltFrom(const cv::Mat& x, const cv::Mat& y) const;
};

// --- the kernel ---------------------------------------------------------------------

// bgr (width x height x 3, the maps' size) = the NV12 frame of that size
// converted and remapped through mapX, mapY (CV_32FC1, even width and
// height). `table` is the one GetRgbdRt built, or null; it is used only
// while it was built from these very maps. The kernel's dispatch point.
void UndistortColor(const ColorRemapTable* table, const cv::Mat& mapX, const cv::Mat& mapY,
                    const std::uint8_t* nv12, std::uint8_t* bgr, KernelPath path = ActivePath());

// The per-pixel reference: the table built from the maps, each destination
// pixel's source converted on its own.
void UndistortColorReference(const cv::Mat& mapX, const cv::Mat& mapY, const std::uint8_t* nv12,
                             std::uint8_t* bgr);

// How the AVX2 form of the NV12 gather reads its samples. Gathers suit
// samples spread thinly over a frame (the aligner takes one per depth
// pixel). A whole frame read in table order goes faster by single loads,
// which the hardware prefetcher follows and the gathers do not: on Zen 5,
// 1920 x 1080 through the undistortion table takes 2.6 ms that way against
// 4.7 ms by gathers (frames from DRAM; 2.3 against 3.0 ms from the cache).
enum class SampleReads { kGathers, kLoads };

// The per-pixel gather through any table, from an NV12 frame of srcWidth x
// srcHeight (both even; otherwise nothing is written); entries outside the
// frame give 0. Equal to the NV12 conversion followed by the remap, in
// either form of reads.
void RemapGatherNv12ToBgr(const std::uint8_t* nv12, int srcWidth, int srcHeight, const std::uint32_t* table,
                          std::size_t count, std::uint8_t* dst, KernelPath path = ActivePath(),
                          SampleReads reads = SampleReads::kGathers);
void RemapGatherNv12ToBgrReference(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                                   const std::uint32_t* table, std::size_t count, std::uint8_t* dst);

// dst[i] = pixel table[i] of a srcWidth x srcHeight image of 3 bytes per
// pixel, or (0, 0, 0) for kRemapOutside and for any entry outside that size
// (so a table built for another size can never read outside the image);
// count destination pixels. Equal to cv::remap(INTER_NEAREST,
// BORDER_CONSTANT, 0) through the maps the table was built from.
void RemapGatherBgr(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                    std::size_t count, std::uint8_t* dst, KernelPath path = ActivePath());
void RemapGatherBgrReference(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                             std::size_t count, std::uint8_t* dst);

// dst (width x height x 3) = the NV12 frame (width x height) converted and
// remapped through the plan's table. Needs AVX2 and a plan with
// windowRows > 0; allocates the window of converted rows.
void RemapNv12ThroughPlan(const RemapPlan& plan, const std::uint8_t* nv12, std::uint8_t* dst);

// --- AVX2 bodies (color_undistortion_avx2.cpp) ----------------------------------------
// Plain arrays only, so that the AVX2 object shares no inline code with the
// baseline build.

// Bytes after each window row, so that block copies may read past a run.
constexpr std::size_t kRemapWindowSlack = 64;
inline constexpr std::size_t RemapWindowStride(int width) {
    return 3 * static_cast<std::size_t>(width) + kRemapWindowSlack;
}

struct RemapPlanView {
    int width;
    int height;
    int windowRows;                  // converted source rows kept at a time (even, > 0)
    const std::uint32_t* rowStart;   // runs of row r: [rowStart[r], rowStart[r + 1])
    const int* rowNeeds;             // highest source row row r samples, -1 for none
    const RemapRun* runs;
};

// Converts each needed source row once, in pairs, into `window` (windowRows
// rows of RemapWindowStride(width) bytes, slack zeroed) and copies the runs
// out of it into dst (width x height x 3). Even sizes, width >= 16.
void RemapNv12ThroughPlanAvx2(const RemapPlanView& plan, const std::uint8_t* nv12, std::uint8_t* window,
                              std::uint8_t* dst);

// The gather, eight pixels per step (by gathers, and by single loads).
// Even sizes, srcWidth * srcHeight >= 8, each at most 32767.
void RemapGatherNv12ToBgrAvx2(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                              const std::uint32_t* table, std::size_t count, std::uint8_t* dst);

void RemapLoadNv12ToBgrAvx2(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                            const std::uint32_t* table, std::size_t count, std::uint8_t* dst);

// The gather from a BGR image, eight pixels per step: 32-bit index
// arithmetic, sizes up to 32767 and at least two pixels.
void RemapGatherBgrAvx2(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                        std::size_t count, std::uint8_t* dst);

// One pair of luma rows (0 and 1 of a pair starting at an even row) with
// their chroma row, into two BGR rows; even width >= 16.
void Nv12ToBgrRowPairAvx2(const std::uint8_t* luma0, const std::uint8_t* luma1, const std::uint8_t* uv,
                          int width, std::uint8_t* out0, std::uint8_t* out1);

}  // namespace detail
}  // namespace zebapi

// Colour undistortion: the maps built once per Init, their table of integer
// source positions and its runs, the per-pixel reference, the baseline path
// (OpenCV's conversion and remap) and the kernel's one dispatch point.
#include "geometry/color_undistortion.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "frame/stream_geometry.h"
#include "geometry/lens_model.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

void BuildNearestRemapTable(const float* mapX, const float* mapY, std::size_t count, int srcWidth,
                            int srcHeight, std::uint32_t* table) {
    for (std::size_t i = 0; i < count; ++i) {
        const int x = RemapCoordinate(mapX[i]);
        const int y = RemapCoordinate(mapY[i]);
        const bool inside = x >= 0 && x < srcWidth && y >= 0 && y < srcHeight;
        table[i] = inside ? (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x) : kRemapOutside;
    }
}

void RemapGatherNv12ToBgrReference(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                                   const std::uint32_t* table, std::size_t count, std::uint8_t* dst) {
    if (srcWidth <= 0 || srcHeight <= 0 || (srcWidth | srcHeight) & 1) return;
    const std::size_t w = static_cast<std::size_t>(srcWidth);
    const std::uint8_t* chroma = nv12 + w * srcHeight;
    for (std::size_t i = 0; i < count; ++i, dst += 3) {
        const std::uint32_t e = table[i];
        const std::size_t x = e & 0xFFFFu;
        const std::size_t y = e >> 16;
        if (x >= w || y >= static_cast<std::size_t>(srcHeight)) {
            dst[0] = dst[1] = dst[2] = 0;
            continue;
        }
        const std::uint8_t* uv = chroma + (y >> 1) * w + (x & ~std::size_t{1});
        Nv12PixelToBgr(nv12[y * w + x], Nv12Chroma(uv[0], uv[1]), dst);
    }
}

bool ColorRemapTable::BuiltFrom(const cv::Mat& x, const cv::Mat& y) const {
    auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.data != nullptr && a.data == b.data && a.u == b.u && a.rows == b.rows &&
               a.cols == b.cols && a.type() == b.type() && a.step[0] == b.step[0];
    };
    return entries != nullptr && same(mapX, x) && same(mapY, y);
}

std::unique_ptr<std::uint32_t[]> BuildColorRemapEntries(const cv::Mat& mapX, const cv::Mat& mapY) {
    const std::size_t cols = static_cast<std::size_t>(mapX.cols);
    std::unique_ptr<std::uint32_t[]> entries(new std::uint32_t[cols * mapX.rows]);
    for (int r = 0; r < mapX.rows; ++r) {
        BuildNearestRemapTable(mapX.ptr<float>(r), mapY.ptr<float>(r), cols, mapX.cols, mapX.rows,
                               entries.get() + cols * r);
    }
    return entries;
}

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

void RemapGatherNv12ToBgr(const std::uint8_t* nv12, int srcWidth, int srcHeight, const std::uint32_t* table,
                          std::size_t count, std::uint8_t* dst, KernelPath path, SampleReads reads) {
    if (srcWidth <= 0 || srcHeight <= 0 || (srcWidth | srcHeight) & 1) return;
    // The vector gathers read four bytes from a luma sample onward, which
    // stays inside the frame once the chroma plane holds at least 3 bytes.
    // Its index arithmetic is 32-bit, which sizes up to 32767 (the limit of
    // cv::remap) keep exact.
    const bool roomy = static_cast<long long>(srcWidth) * srcHeight >= 8 && srcWidth <= 32767 && srcHeight <= 32767;
    if (Resolve(path) == KernelPath::kAvx2 && roomy) {
        if (reads == SampleReads::kLoads) {
            RemapLoadNv12ToBgrAvx2(nv12, srcWidth, srcHeight, table, count, dst);
        } else {
            RemapGatherNv12ToBgrAvx2(nv12, srcWidth, srcHeight, table, count, dst);
        }
        return;
    }
    RemapGatherNv12ToBgrReference(nv12, srcWidth, srcHeight, table, count, dst);
}

void RemapGatherBgrReference(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                             std::size_t count, std::uint8_t* dst) {
    if (srcWidth <= 0 || srcHeight <= 0) return;
    const std::size_t w = static_cast<std::size_t>(srcWidth);
    const std::size_t h = static_cast<std::size_t>(srcHeight);
    const std::size_t last = w * h - 1;
    // Pixels move as 4-byte words: read from the pixel's first byte (the
    // image's last pixel byte by byte, so that no read passes its end) and
    // written over the next pixel's first byte, which that pixel then
    // rewrites; the final destination pixel is written byte by byte.
    for (std::size_t i = 0; i < count; ++i, dst += 3) {
        const std::uint32_t e = table[i];
        const std::size_t x = e & 0xFFFFu;
        const std::size_t y = e >> 16;
        std::uint32_t word = 0;
        if (x < w && y < h) {
            const std::size_t pixel = y * w + x;
            const std::uint8_t* p = src + 3 * pixel;
            if (pixel == last) word = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
            else std::memcpy(&word, p, 4);
        }
        if (i + 1 < count) {
            std::memcpy(dst, &word, 4);
        } else {
            dst[0] = static_cast<std::uint8_t>(word);
            dst[1] = static_cast<std::uint8_t>(word >> 8);
            dst[2] = static_cast<std::uint8_t>(word >> 16);
        }
    }
}

void RemapGatherBgr(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table,
                    std::size_t count, std::uint8_t* dst, KernelPath path) {
    if (srcWidth <= 0 || srcHeight <= 0) return;
    // The vector form fetches 4-byte words (never past the image's end) with
    // 32-bit index arithmetic, exact for sizes up to cv::remap's limit.
    if (Resolve(path) == KernelPath::kAvx2 && srcWidth <= 32767 && srcHeight <= 32767 &&
        static_cast<long long>(srcWidth) * srcHeight >= 2) {
        RemapGatherBgrAvx2(src, srcWidth, srcHeight, table, count, dst);
        return;
    }
    RemapGatherBgrReference(src, srcWidth, srcHeight, table, count, dst);
}

void UndistortColor(const ColorRemapTable* table, const cv::Mat& mapX, const cv::Mat& mapY,
                    const std::uint8_t* nv12, std::uint8_t* bgr, KernelPath path) {
    const int width = mapX.cols;
    const int height = mapX.rows;
    // Through the integer source positions GetRgbdRt made with the maps: only
    // the sampled pixels are converted from NV12, exactly as cvtColor would
    // convert them.
    const bool built = table != nullptr && table->BuiltFrom(mapX, mapY);
    if (Resolve(path) == KernelPath::kAvx2 && built) {
        if (table->plan.windowRows > 0) {
            RemapNv12ThroughPlan(table->plan, nv12, bgr);
        } else {
            // A whole frame read in table order: by single loads, which the
            // hardware prefetcher follows.
            const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            RemapGatherNv12ToBgr(nv12, width, height, table->entries.get(), pixels, bgr, KernelPath::kAvx2,
                                 SampleReads::kLoads);
        }
        return;
    }
    // Without AVX2, OpenCV's own (SSE) conversion and remap are the faster
    // exact forms. So they are for maps a host installed since: making their
    // table anew for each frame would cost more than the gather saves (on
    // Zen 5, 6.1 ms a frame that way against 4.3 ms).
    const cv::Mat yuv((3 * height) / 2, width, CV_8UC1, const_cast<std::uint8_t*>(nv12));
    cv::Mat converted;
    cv::cvtColor(yuv, converted, cv::COLOR_YUV2BGR_NV12);
    cv::Mat out(height, width, CV_8UC3, bgr);
    cv::remap(converted, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

void UndistortColorReference(const cv::Mat& mapX, const cv::Mat& mapY, const std::uint8_t* nv12,
                             std::uint8_t* bgr) {
    const std::unique_ptr<std::uint32_t[]> entries = BuildColorRemapEntries(mapX, mapY);
    const std::size_t pixels = static_cast<std::size_t>(mapX.cols) * static_cast<std::size_t>(mapX.rows);
    RemapGatherNv12ToBgrReference(nv12, mapX.cols, mapX.rows, entries.get(), pixels, bgr);
}

}  // namespace detail

void ReconstructionImpl::GetRgbdRt() {
    const detail::LensParams lens = detail::ColorLensOf(m_calib);
    const cv::Mat K = (cv::Mat_<float>(3, 3) << lens.fx, 0.0f, lens.cx,  //
                       0.0f, lens.fy, lens.cy,                            //
                       0.0f, 0.0f, 1.0f);
    const cv::Mat D = (cv::Mat_<float>(5, 1) << lens.k1, lens.k2, lens.p1, lens.p2, lens.k3);
    // The new camera matrix is K itself, so the undistorted image keeps the
    // colour lens's focal lengths and principal point.
    cv::Mat mapX;
    cv::Mat mapY;
    cv::initUndistortRectifyMap(K, D, cv::Mat::eye(3, 3, CV_32F), K,
                                cv::Size(detail::kColorWidth, detail::kColorHeight), CV_32FC1,
                                mapX, mapY);
    auto remap = std::make_shared<detail::ColorRemapTable>();
    remap->entries = detail::BuildColorRemapEntries(mapX, mapY);
    remap->plan = detail::BuildRemapPlan(remap->entries.get(), mapX.cols, mapX.rows);
    remap->mapX = mapX;
    remap->mapY = mapY;
    // Replace the old maps and table only once all of the new ones exist.
    m_colorMapX = mapX;
    m_colorMapY = mapY;
    m_colorRemap = std::move(remap);
}

}  // namespace zebapi

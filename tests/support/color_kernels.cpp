// The test-only colour kernels: per-pixel references, the baseline paths and
// each kernel's one dispatch point.
#include "support/color_kernels.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "geometry/color_undistortion.h"

namespace zebtest {

namespace zd = zebapi::detail;

void Nv12ToBgrReference(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr) {
    if (width <= 0 || height <= 0 || (width | height) & 1) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::uint8_t* chroma = nv12 + w * height;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* luma = nv12 + w * y;
        const std::uint8_t* uv = chroma + w * (y / 2);
        std::uint8_t* out = bgr + 3 * w * y;
        for (int x = 0; x < width; x += 2) {
            const zd::ChromaTerms c = zd::Nv12Chroma(uv[x], uv[x + 1]);
            zd::Nv12PixelToBgr(luma[x], c, out + 3 * x);
            zd::Nv12PixelToBgr(luma[x + 1], c, out + 3 * x + 3);
        }
    }
}

void Nv12ToBgr(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr, KernelPath path) {
    if (width <= 0 || height <= 0 || (width | height) & 1) return;
    if (zd::Resolve(path) == KernelPath::kAvx2 && width >= 16) {
        const std::size_t w = static_cast<std::size_t>(width);
        const std::uint8_t* chroma = nv12 + w * height;
        for (int y = 0; y < height; y += 2) {
            const std::uint8_t* luma0 = nv12 + w * y;
            std::uint8_t* out0 = bgr + 3 * w * y;
            zd::Nv12ToBgrRowPairAvx2(luma0, luma0 + w, chroma + w * (y / 2), width, out0, out0 + 3 * w);
        }
        return;
    }
    const cv::Mat in(height * 3 / 2, width, CV_8UC1, const_cast<std::uint8_t*>(nv12));
    cv::Mat out(height, width, CV_8UC3, bgr);
    cv::cvtColor(in, out, cv::COLOR_YUV2BGR_NV12);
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
    if (zd::Resolve(path) == KernelPath::kAvx2 && srcWidth <= 32767 && srcHeight <= 32767 &&
        static_cast<long long>(srcWidth) * srcHeight >= 2) {
        RemapGatherBgrAvx2(src, srcWidth, srcHeight, table, count, dst);
        return;
    }
    RemapGatherBgrReference(src, srcWidth, srcHeight, table, count, dst);
}

}  // namespace zebtest

// Building the nearest-neighbour remap table, the scalar gathers, and the
// one dispatch point of the fused NV12 gather.
#include "simd/remap_table.h"

#include <cstring>

#include "simd/nv12.h"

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

void RemapGatherBgr(const std::uint8_t* src, int srcWidth, int srcHeight, const std::uint32_t* table, std::size_t count,
                    std::uint8_t* dst, KernelPath path) {
    if (srcWidth <= 0 || srcHeight <= 0) return;
    // The vector form fetches 4-byte words (never past the image's end) with
    // 32-bit index arithmetic, exact for sizes up to cv::remap's limit.
    if (Resolve(path) == KernelPath::kAvx2 && srcWidth <= 32767 && srcHeight <= 32767 &&
        static_cast<long long>(srcWidth) * srcHeight >= 2) {
        RemapGatherBgrAvx2(src, srcWidth, srcHeight, table, count, dst);
        return;
    }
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

namespace {

void RemapGatherNv12ToBgrScalar(const std::uint8_t* nv12, int srcWidth, int srcHeight,
                                const std::uint32_t* table, std::size_t count, std::uint8_t* dst) {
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

}  // namespace

void RemapGatherNv12ToBgr(const std::uint8_t* nv12, int srcWidth, int srcHeight, const std::uint32_t* table,
                          std::size_t count, std::uint8_t* dst, KernelPath path) {
    if (srcWidth <= 0 || srcHeight <= 0 || (srcWidth | srcHeight) & 1) return;
    // The vector gathers read four bytes from a luma sample onward, which
    // stays inside the frame once the chroma plane holds at least 3 bytes.
    // Its index arithmetic is 32-bit, which sizes up to 32767 (the limit of
    // cv::remap) keep exact.
    const bool roomy = static_cast<long long>(srcWidth) * srcHeight >= 8 && srcWidth <= 32767 && srcHeight <= 32767;
    if (Resolve(path) == KernelPath::kAvx2 && roomy) {
        RemapGatherNv12ToBgrAvx2(nv12, srcWidth, srcHeight, table, count, dst);
        return;
    }
    RemapGatherNv12ToBgrScalar(nv12, srcWidth, srcHeight, table, count, dst);
}

}  // namespace detail
}  // namespace zebapi

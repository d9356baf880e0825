// The whole-frame NV12 conversion: its per-pixel reference, the baseline path
// and its one dispatch point.
#include "support/color_kernels.h"

#include <opencv2/imgproc.hpp>

#include "geometry/color_undistortion.h"

namespace zebtest {

namespace zd = zebapi::detail;

// Turns an NV12 frame into BGR in two ways that take the same layout and refuse the same sizes: a
// plain loop over pixel pairs, and a dispatcher that picks the AVX2 row-pair kernel or OpenCV. In
// each, one chroma row serves two luma rows.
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
    // The OR has its lowest bit set when either size is odd.
    if (width <= 0 || height <= 0 || (width | height) & 1) return;
    // Frames narrower than 16 pixels take the OpenCV route even when AVX2 is chosen.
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
    // Both headers wrap the caller's memory; `out` already has the result's size and type, so
    // cvtColor writes straight into `bgr`.
    const cv::Mat in(height * 3 / 2, width, CV_8UC1, const_cast<std::uint8_t*>(nv12));
    cv::Mat out(height, width, CV_8UC3, bgr);
    cv::cvtColor(in, out, cv::COLOR_YUV2BGR_NV12);
}

}  // namespace zebtest

// NV12 to BGR: scalar reference and the kernel's one dispatch point (AVX2
// rows, or OpenCV's conversion on the baseline path).
#include "simd/nv12.h"

#include <cstddef>
#include <opencv2/imgproc.hpp>

namespace zebapi {
namespace detail {

void Nv12ToBgrReference(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr) {
    if (width <= 0 || height <= 0 || (width | height) & 1) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::uint8_t* chroma = nv12 + w * height;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* luma = nv12 + w * y;
        const std::uint8_t* uv = chroma + w * (y / 2);
        std::uint8_t* out = bgr + 3 * w * y;
        for (int x = 0; x < width; x += 2) {
            const ChromaTerms c = Nv12Chroma(uv[x], uv[x + 1]);
            Nv12PixelToBgr(luma[x], c, out + 3 * x);
            Nv12PixelToBgr(luma[x + 1], c, out + 3 * x + 3);
        }
    }
}

void Nv12ToBgr(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr, KernelPath path) {
    if (width <= 0 || height <= 0 || (width | height) & 1) return;
    if (Resolve(path) == KernelPath::kAvx2 && width >= 16) {
        Nv12ToBgrRowsAvx2(nv12, width, height, 0, height, bgr);
        return;
    }
    // Without AVX2, OpenCV's own conversion (vectorised for the baseline CPU)
    // is the faster exact form; it writes straight into the caller's buffer.
    const cv::Mat in(height * 3 / 2, width, CV_8UC1, const_cast<std::uint8_t*>(nv12));
    cv::Mat out(height, width, CV_8UC3, bgr);
    cv::cvtColor(in, out, cv::COLOR_YUV2BGR_NV12);
}

}  // namespace detail
}  // namespace zebapi

// Per-frame entry into depth: CalculateDepth picks the algorithm of the
// stream and optionally post-filters (3 x 3 median, then the edge filter);
// DoubleFreqDepth runs the single-frequency path on the last frame size.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "frame/checked_alloc.h"
#include "frame/param_lock.h"
#include "frame/stream_geometry.h"
#include "simd/median.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

constexpr int kPostMedianAperture = 3;

// 3 x 3 median (the exact 16-bit median, equal to cv::medianBlur with
// aperture 3, borders replicated), then the edge filter. Only the first
// frame-size values of the median come back into the image: when the image
// is no larger than the frame that is all of it and the median runs in
// place; otherwise it goes through a scratch image.
void PostFilter(unsigned short* depth, int width, int height, int frameWidth, int frameHeight) {
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    const std::size_t frame = static_cast<std::size_t>(frameWidth) * frameHeight;
    const std::size_t image = static_cast<std::size_t>(width) * height;
    if (image <= frame) {
        detail::MedianBlurU16(depth, width, depth, width, width, height, kPostMedianAperture);
    } else {
        std::unique_ptr<unsigned short[]> scratch(detail::NewImage<unsigned short>(width, height));
        detail::MedianBlurU16(depth, width, scratch.get(), width, width, height, kPostMedianAperture);
        std::memcpy(depth, scratch.get(), frame * sizeof(unsigned short));
    }
    EdgeFilter(depth, frameWidth, frameHeight);
}

}  // namespace

void ReconstructionImpl::CalculateDepth(const unsigned short* raw, unsigned short** depth,
                                        int width, int height) {
    if (detail::IsSingleFreq(m_streamType)) {
        m_width = width;
        m_height = height;
        std::lock_guard<std::mutex> lock(detail::ParamMutex());
        *depth = detail::NewImage<unsigned short>(width, height);
        GetDepthSingleFreq(raw, *depth, width, height);
    } else {
        GetDepthFromDualFreqTagMode(raw, depth, width, height);
    }
    if (m_filterEnabled) PostFilter(*depth, width, height, m_width, m_height);
}

int ReconstructionImpl::DoubleFreqDepth(const unsigned short* raw1, const unsigned short*,
                                        unsigned short** depth, int& width, int& height) {
    width = m_width;
    height = m_height;
    m_binning = width == detail::kQvgaWidth ? 2 : 1;
    *depth = detail::NewImage<unsigned short>(width, height);
    return GetDepthSingleFreq(raw1, *depth, width, height);
}

}  // namespace zebapi

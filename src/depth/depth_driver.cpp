// Per-frame entry into depth: CalculateDepth picks the algorithm of the
// stream and optionally post-filters (3 x 3 median, then the edge filter);
// DoubleFreqDepth runs the single-frequency path on the last frame size.
#include <algorithm>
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
// aperture 3, borders replicated) in place, then the edge filter. The filter
// is sized by the image this call allocated, never by the instance's frame
// size, which another thread's frame may already have changed once the lock
// is released.
void PostFilter(unsigned short* depth, int width, int height) {
    if (width <= 0 || height <= 0) return;
    detail::MedianBlurU16(depth, width, depth, width, width, height, kPostMedianAperture);
    EdgeFilter(depth, width, height);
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
    if (m_filterEnabled) PostFilter(*depth, width, height);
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

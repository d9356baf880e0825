// Per-frame entry into depth: CalculateDepth picks the algorithm of the
// stream and optionally post-filters (3 x 3 median, then the edge filter);
// DoubleFreqDepth runs the single-frequency path on the last frame size.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "frame/checked_alloc.h"
#include "frame/param_lock.h"
#include "frame/stream_geometry.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

constexpr int kPostMedianAperture = 3;

// 3 x 3 median into a scratch image, copied back, then the edge filter.
void PostFilter(unsigned short* depth, int width, int height, int frameWidth, int frameHeight) {
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    cv::Mat scratch(frameHeight, frameWidth, CV_16UC1, cv::Scalar(0));
    const cv::Mat source(height, width, CV_16UC1, depth,
                         static_cast<std::size_t>(width) * sizeof(unsigned short));
    cv::medianBlur(source, scratch, kPostMedianAperture);
    // The median writes an image of the source's size; copy back only what
    // both the scratch and the depth image hold.
    const std::size_t frame = static_cast<std::size_t>(frameWidth) * frameHeight;
    const std::size_t image = static_cast<std::size_t>(width) * height;
    const std::size_t filtered = scratch.total();
    std::memcpy(depth, scratch.ptr<unsigned short>(),
                std::min(frame, std::min(image, filtered)) * sizeof(unsigned short));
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

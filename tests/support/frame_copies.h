// Copies of one frame that together fill a given number of bytes, for
// benchmarks that take their inputs (and outputs) from the copies in turn so
// that every frame comes from DRAM, as a camera's frames do, instead of from
// a cache that one reused buffer would stay in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace zebtest {

// At least two copies, and at least `bytes` bytes in all.
inline std::size_t CopiesFilling(std::size_t frameBytes, std::size_t bytes) {
    return std::max<std::size_t>(2, (bytes + frameBytes - 1) / std::max<std::size_t>(frameBytes, 1));
}

template <typename T>
std::vector<std::vector<T>> ColdCopies(const std::vector<T>& frame, std::size_t bytes) {
    return std::vector<std::vector<T>>(CopiesFilling(frame.size() * sizeof(T), bytes), frame);
}

inline std::vector<cv::Mat> ColdCopies(const cv::Mat& frame, std::size_t bytes) {
    std::vector<cv::Mat> out;
    const std::size_t n = CopiesFilling(frame.total() * frame.elemSize(), bytes);
    for (std::size_t i = 0; i < n; ++i) out.push_back(frame.clone());
    return out;
}

}  // namespace zebtest

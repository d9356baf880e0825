// In-place clean-up of a depth image of the instance's last frame size:
// edge removal by mean absolute difference, spike flattening, speckle removal.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame/checked_alloc.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

// Divisor of the edge tolerance: m_edgeMadThreshold is in 1/500 of the depth.
constexpr std::int64_t kEdgeMadDivisor = 500;

// Signed 16-bit difference of two depths, as the spike test holds it.
inline int SpikeDiff(unsigned short a, unsigned short b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}

// Tests the middle of three values along a line and returns its new value.
inline unsigned short FlattenSpike(unsigned short left, unsigned short mid, unsigned short right) {
    if (left == 0 || mid == 0 || right == 0) return mid;
    const int a = SpikeDiff(mid, left);
    const int b = SpikeDiff(mid, right);
    if (a * b <= 0) return mid;
    return static_cast<unsigned short>((2 * static_cast<int>(mid) - a - b) / 2);
}

// Flattens the spikes of one line of `count` values spaced `stride` apart;
// every test sees the values the line held before the pass.
void FlattenLine(unsigned short* line, int count, std::ptrdiff_t stride) {
    if (count < 3) return;
    unsigned short left = line[0];
    unsigned short mid = line[stride];
    for (int i = 1; i + 1 < count; ++i) {
        const unsigned short right = line[(i + 1) * stride];
        line[i * stride] = FlattenSpike(left, mid, right);
        left = mid;
        mid = right;
    }
}

// Region growing of the speckle filter. Position packs a pixel's column and
// row into one word: column in the upper half, row in the lower half.
template <typename Position>
void RemoveSpeckles(unsigned short* depth, int width, int height, int maxSize, int maxDiff,
                    std::vector<std::uint32_t>& labels, std::vector<Position>& stack,
                    std::vector<std::uint8_t>& kinds) {
    constexpr int kHalfBits = static_cast<int>(sizeof(Position)) * 4;
    constexpr Position kHalfMask = (Position(1) << kHalfBits) - 1;
    constexpr std::uint8_t kSpeckle = 1;
    constexpr std::uint8_t kKept = 0;

    std::uint32_t nextLabel = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t start = static_cast<std::size_t>(y) * width + x;
            if (depth[start] == 0) continue;
            if (labels[start] != 0) {
                if (kinds[labels[start]] == kSpeckle) depth[start] = 0;
                continue;
            }
            const std::uint32_t label = ++nextLabel;
            labels[start] = label;
            std::size_t top = 0;
            int cx = x;
            int cy = y;
            int count = 0;
            for (;;) {
                ++count;
                const std::size_t cur = static_cast<std::size_t>(cy) * width + cx;
                const int value = depth[cur];
                auto visit = [&](int nx, int ny) {
                    const std::size_t n = static_cast<std::size_t>(ny) * width + nx;
                    if (labels[n] != 0 || depth[n] == 0) return;
                    if (std::abs(static_cast<int>(depth[n]) - value) > maxDiff) return;
                    labels[n] = label;
                    stack[top++] = (static_cast<Position>(nx) << kHalfBits) |
                                   static_cast<Position>(ny);
                };
                if (cy + 1 < height) visit(cx, cy + 1);
                if (cy > 0) visit(cx, cy - 1);
                if (cx + 1 < width) visit(cx + 1, cy);
                if (cx > 0) visit(cx - 1, cy);
                if (top == 0) break;
                const Position p = stack[--top];
                cx = static_cast<int>(p >> kHalfBits);
                cy = static_cast<int>(p & kHalfMask);
            }
            if (count <= maxSize) {
                kinds[label] = kSpeckle;
                depth[start] = 0;
            } else {
                kinds[label] = kKept;
            }
        }
    }
}

}  // namespace

void ReconstructionImpl::EdgeFilterMad(unsigned short* depth) {
    const int width = m_width;
    const int height = m_height;
    const std::size_t pixels = detail::CheckedCount(width, height);
    // Working storage first, so a bad size leaves the image untouched.
    std::unique_ptr<std::uint16_t[]> sum(new std::uint16_t[pixels]());
    std::unique_ptr<std::int32_t[]> count(new std::int32_t[pixels]());
    if (pixels == 0) return;

    // One sweep per neighbour offset; p itself (offset 0, 0) adds 0 and 1.
    for (int dy = -1; dy <= 1; ++dy) {
        const int y0 = dy < 0 ? 1 : 0;
        const int y1 = dy > 0 ? height - 1 : height;
        for (int dx = -1; dx <= 1; ++dx) {
            const int x0 = dx < 0 ? 1 : 0;
            const int x1 = dx > 0 ? width - 1 : width;
            for (int y = y0; y < y1; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * width;
                const std::size_t nrow = static_cast<std::size_t>(y + dy) * width;
                for (int x = x0; x < x1; ++x) {
                    const int d = depth[row + x];
                    const int q = depth[nrow + x + dx];
                    if (d == 0 || q == 0) continue;
                    sum[row + x] = static_cast<std::uint16_t>(sum[row + x] + std::abs(d - q));
                    count[row + x] += 1;
                }
            }
        }
    }

    const std::int64_t ratio = m_edgeMadThreshold;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int64_t mean = count[i] > 0 ? sum[i] / count[i] : 0;
        const std::int64_t limit = static_cast<std::int32_t>(depth[i] * ratio / kEdgeMadDivisor);
        if (mean > limit) depth[i] = 0;
    }
}

void ReconstructionImpl::OkadaFilter(unsigned short* depth) {
    const int width = m_width;
    const int height = m_height;
    if (width <= 0 || height <= 0) return;
    if (width >= 2) {
        for (int y = 0; y < height; ++y) FlattenLine(depth + static_cast<std::size_t>(y) * width, width, 1);
    }
    if (height >= 2) {
        for (int x = 0; x < width; ++x) FlattenLine(depth + x, height, width);
    }
}

void ReconstructionImpl::SpeckleFilter(unsigned short* depth, int maxSpeckleSize,
                                       int maxDifference) {
    const int width = m_width;
    const int height = m_height;
    const std::size_t pixels = detail::CheckedCount(width, height);
    // A row or column index of 2^16 or more does not fit a 16-bit half.
    constexpr int kNarrowLimit = 1 << 16;
    const bool narrow = width <= kNarrowLimit && height <= kNarrowLimit;

    std::vector<std::uint32_t> labels(pixels, 0);
    std::vector<std::uint8_t> kinds(pixels + 1, 0);
    if (narrow) {
        std::vector<std::uint32_t> stack(pixels, 0);
        RemoveSpeckles(depth, width, height, maxSpeckleSize, maxDifference, labels, stack, kinds);
    } else {
        std::vector<std::uint64_t> stack(pixels, 0);
        RemoveSpeckles(depth, width, height, maxSpeckleSize, maxDifference, labels, stack, kinds);
    }
}

}  // namespace zebapi

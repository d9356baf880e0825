// 3 x 3 median and mean filters, 5 x 5 hole filling and the bilinear sampler
// for 16-bit images.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/checked_alloc.h"
#include "zebreconstruction/filter_module.h"

namespace zebapi {

namespace {

// Smooths or repairs 16-bit images in place and samples them between pixels. The median and mean
// filters write results into the image they are still reading, so pixels visited later see some
// values that are already filtered. Hole filling instead collects its result in a separate buffer
// and copies it back at the end, so a filled hole never helps to fill another. The sampler only
// reads. Images are row-major with no padding between rows.
constexpr int kWindowSide = 3;
constexpr int kWindowSize = kWindowSide * kWindowSide;
constexpr int kMedianIndex = kWindowSize / 2;  // fifth smallest of nine

// Hole filling looks two pixels out in every direction.
constexpr int kHoleReach = 2;
// The 5 x 5 block without its centre: 5 * 5 - 1 = 24.
constexpr int kHoleNeighbours = (2 * kHoleReach + 1) * (2 * kHoleReach + 1) - 1;

// Fills `window` with the part of the 3 x 3 neighbourhood of (y, x) that
// lies inside the image, row-major, as the image holds it now.
void ClippedWindow(const unsigned short* image, int width, int height, int y, int x,
                   std::vector<unsigned short>& window) {
    // Clearing keeps the capacity the callers reserved, so the loop over pixels does not
    // reallocate. The centre pixel is inside the image, so the window is never empty; in an image
    // of 3 x 3 or more a corner gives 4 values, an edge 6 and the interior 9.
    window.clear();
    const int r0 = std::max(y - 1, 0);
    const int r1 = std::min(y + 1, height - 1);
    const int c0 = std::max(x - 1, 0);
    const int c1 = std::min(x + 1, width - 1);
    for (int r = r0; r <= r1; ++r) {
        const unsigned short* row = image + static_cast<std::size_t>(r) * width;
        for (int c = c0; c <= c1; ++c) window.push_back(row[c]);
    }
}

// Truncates toward zero, then steps down if that lies above v (floor).
inline int FloorOf(float v) {
    // For example, -0.5 truncates to 0, which lies above it, so the result is -1.
    int t = static_cast<int>(v);
    if (static_cast<float>(t) > v) --t;
    return t;
}

// Truncates toward zero, then steps up if that lies below v (ceiling).
inline int CeilOf(float v) {
    int t = static_cast<int>(v);
    if (static_cast<float>(t) < v) ++t;
    return t;
}

}  // namespace

// The one-pixel border keeps its values, and an image under 3 pixels in either direction is left
// as it is. The row above has already been filtered when it is read, but the current row enters
// the window before its pixels are overwritten, so the left neighbour still counts with its old
// value.
void filter_module::medianFilter(unsigned short* image, int width, int height) {
    if (width < kWindowSide || height < kWindowSide) return;
    std::vector<unsigned short> window(kWindowSize);
    std::vector<unsigned short> sorted;
    sorted.reserve(kWindowSize);
    const std::size_t stride = static_cast<std::size_t>(width);
    for (int y = 1; y + 1 < height; ++y) {
        unsigned short* above = image + (y - 1) * stride;
        for (int r = 0; r < kWindowSide; ++r) {
            for (int c = 0; c < kWindowSide; ++c) window[kWindowSide * r + c] = above[r * stride + c];
        }
        for (int x = 1; x + 1 < width; ++x) {
            // The window loaded for the row already fits x = 1. At x = 2, column 3 goes into slot
            // 0 over column 0; at x = 3, column 4 goes into slot 1. The columns end up rotated,
            // which does not matter to a median.
            if (x >= 2) {
                // Column x + 1 takes the slot of column x - 2, which has left.
                const int slot = (x + 1) % kWindowSide;
                for (int r = 0; r < kWindowSide; ++r) {
                    window[kWindowSide * r + slot] = above[r * stride + x + 1];
                }
            }
            // nth_element reorders its input, so it works on a copy; reordering the window itself
            // would break the link between slots and columns.
            sorted.assign(window.begin(), window.end());
            std::nth_element(sorted.begin(), sorted.begin() + kMedianIndex, sorted.end());
            image[y * stride + x] = sorted[kMedianIndex];
        }
    }
}

// Unlike medianFilter, this covers the border too, and the neighbours to the left and above are
// read after they have been replaced.
void filter_module::medianFilter2(unsigned short* image, int width, int height) {
    if (width <= 0 || height <= 0) return;
    std::vector<unsigned short> window;
    window.reserve(kWindowSize);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ClippedWindow(image, width, height, y, x, window);
            std::sort(window.begin(), window.end());
            // For an even count this takes the upper of the two middle values: with 4 values,
            // index 2 is the third smallest.
            image[static_cast<std::size_t>(y) * width + x] = window[window.size() / 2];
        }
    }
}

void filter_module::meanFilter(unsigned short* image, int width, int height) {
    if (width <= 0 || height <= 0) return;
    std::vector<unsigned short> window;
    window.reserve(kWindowSize);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ClippedWindow(image, width, height, y, x, window);
            // Nine values of 65535 add up to 589815, so the sum fits in 32 bits. The division
            // drops the fraction.
            std::uint32_t sum = 0;
            for (unsigned short v : window) sum += v;
            image[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned short>(sum / static_cast<std::uint32_t>(window.size()));
        }
    }
}

// A zero pixel is a hole. It takes the most frequent non-zero value around it when enough
// neighbours are non-zero: either innerThreshold of the 8 adjacent ones or outerThreshold of the
// 16 in the outer ring. Otherwise it stays zero.
void filter_module::PixelFilter(unsigned short* image, int width, int height, int innerThreshold,
                                int outerThreshold) {
    // The output image is obtained before anything is written.
    std::unique_ptr<unsigned short[]> out(detail::NewImage<unsigned short>(width, height));
    const std::size_t pixels = detail::CheckedCount(width, height);
    if (pixels == 0) return;

    struct Entry {
        std::uint16_t value;
        std::uint16_t count;
    };
    // A small histogram of the neighbours' values. Each neighbour adds at most one entry, so 24
    // entries are enough even if all values differ. Only the first `used` entries are valid, which
    // is why the table needs no clearing between pixels.
    Entry table[kHoleNeighbours];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (image[i] != 0) {
                out[i] = image[i];
                continue;
            }
            int used = 0;
            int inner = 0;
            int outer = 0;
            for (int dy = -kHoleReach; dy <= kHoleReach; ++dy) {
                const int ny = y + dy;
                if (ny < 0 || ny >= height) continue;
                for (int dx = -kHoleReach; dx <= kHoleReach; ++dx) {
                    const int nx = x + dx;
                    if ((dy == 0 && dx == 0) || nx < 0 || nx >= width) continue;
                    const std::uint16_t v = image[static_cast<std::size_t>(ny) * width + nx];
                    if (v == 0) continue;
                    int e = 0;
                    while (e < used && table[e].value != v) ++e;
                    if (e == used) {
                        table[used++] = {v, 1};
                    } else {
                        ++table[e].count;
                    }
                    if (dy >= -1 && dy <= 1 && dx >= -1 && dx <= 1) {
                        ++inner;
                    } else {
                        ++outer;
                    }
                }
            }
            unsigned short fill = 0;
            if (inner >= innerThreshold || outer >= outerThreshold) {
                int best = -1;
                // The strict comparison lets the value met first in row-major order win a tie.
                // With thresholds of zero or less and no non-zero neighbour, best stays -1 and the
                // hole remains.
                for (int e = 0; e < used; ++e) {
                    if (best < 0 || table[e].count > table[best].count) best = e;
                }
                if (best >= 0) fill = table[best].value;
            }
            out[i] = fill;
        }
    }
    std::memcpy(image, out.get(), pixels * sizeof(unsigned short));
}

// The point must lie within the image: x from 0 to rowLength - 1, y within its rows. On a whole
// coordinate floor and ceiling agree, so x = 639 in a 640-wide row reads no column 640. For x =
// 2.25 between values 100 and 200, the row blend is 125.
float filter_module::bilinearInterpolation(unsigned short const* image, float x, float y,
                                           unsigned short rowLength) {
    const std::uint16_t x0 = static_cast<std::uint16_t>(FloorOf(x));
    const std::uint16_t x1 = static_cast<std::uint16_t>(CeilOf(x));
    const std::uint16_t y0 = static_cast<std::uint16_t>(FloorOf(y));
    const std::uint16_t y1 = static_cast<std::uint16_t>(CeilOf(y));
    const std::size_t w = rowLength;
    const float a = image[y0 * w + x0];
    const float b = image[y0 * w + x1];
    const float c = image[y1 * w + x0];
    const float d = image[y1 * w + x1];
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    const float top = a + (b - a) * fx;
    const float bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

}  // namespace zebapi

// Edge-preserving bilateral smoothing of 16-bit images: the fixed 9 x 9
// filter with its public building blocks, and the disc-window filter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filters/bilateral_detail.h"
#include "frame/checked_alloc.h"
#include "zebreconstruction/filter_module.h"

namespace zebapi {

// Copies the window whose centre is (y, x) in the given plane. There is no border handling, so the
// caller must keep every row and column of the window inside the image.
void filter_module::GetWindowArray(int y, int x, int plane, unsigned short* src,
                                   unsigned short* window, int windowHeight, int windowWidth,
                                   int imageWidth, int planeSize) {
    if (windowHeight <= 0 || windowWidth <= 0) return;
    // Copies windowHeight rows of windowWidth values, so an even size cannot
    // overrun a window buffer of windowHeight x windowWidth.
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(plane) * planeSize;
    // Halving rounds down, so an even window leans up and left: height 4 covers rows y-2 to y+1.
    const int top = y - windowHeight / 2;
    const int left = x - windowWidth / 2;
    for (int r = 0; r < windowHeight; ++r) {
        const std::ptrdiff_t row = base + static_cast<std::ptrdiff_t>(top + r) * imageWidth + left;
        std::memcpy(window + static_cast<std::ptrdiff_t>(r) * windowWidth, src + row,
                    static_cast<std::size_t>(windowWidth) * sizeof(unsigned short));
    }
}

// Builds the window's per-pixel weights in row-major order: range weights are normalised,
// multiplied by the matching spatial entries, then normalised again. Both spatial and finalKernel
// need windowWidth * windowHeight entries, and the window must lie inside the image.
void filter_module::GetFinalKernal(unsigned short* src, int windowWidth, int windowHeight,
                                   double* spatial, double* finalKernel, int y, int x, int plane,
                                   int imageWidth, long planeSize) {
    std::unique_ptr<double[]> range(detail::NewImage<double>(windowWidth, windowHeight));
    if (windowWidth <= 0 || windowHeight <= 0) return;
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(plane) * planeSize;
    // Held in 64 bits because the squared difference can reach 65535 * 65535 = 4294836225, too
    // large for a 32-bit int.
    const std::int64_t centre = src[base + static_cast<std::ptrdiff_t>(y) * imageWidth + x];
    const int top = y - windowHeight / 2;
    const int left = x - windowWidth / 2;
    const int taps = windowWidth * windowHeight;

    double rangeSum = 0.0;
    for (int r = 0; r < windowHeight; ++r) {
        const unsigned short* row = src + base + static_cast<std::ptrdiff_t>(top + r) * imageWidth + left;
        for (int c = 0; c < windowWidth; ++c) {
            const double w = detail::FixedRangeWeight(std::llabs(centre - row[c]));
            range[r * windowWidth + c] = w;
            rangeSum += w;
        }
    }
    // The centre pixel differs from itself by 0 and weighs exp(0) = 1, so rangeSum is never 0.
    const double rangeScale = 1.0 / rangeSum;
    for (int k = 0; k < taps; ++k) range[k] *= rangeScale;

    double finalSum = 0.0;
    for (int k = 0; k < taps; ++k) {
        finalKernel[k] = range[k] * spatial[k];
        finalSum += finalKernel[k];
    }
    // Non-negative spatial weights with a positive centre entry keep this divisor above 0.
    const double finalScale = 1.0 / finalSum;
    for (int k = 0; k < taps; ++k) finalKernel[k] *= finalScale;
}

// The sum is cut to an integer after every step, not once at the end, so fractions are lost along
// the way and the order of taps matters. Values 3, 3 with weights 0.5, 0.5 give 1, then 2.5 cut to
// 2, not 3.
unsigned short filter_module::GetGuassNum(unsigned short* values, double* weights, int n) {
    std::uint16_t sum = 0;
    for (int i = 0; i < n; ++i) sum = detail::WeightedSumStep(values[i], weights[i], sum);
    return sum;
}

// Filters in place through two copies: src keeps neighbours unfiltered while out collects results.
// An image under 9 pixels in either dimension comes back unchanged.
void filter_module::BilateralFiter(unsigned short* image, int width, int height) {
    std::unique_ptr<unsigned short[]> src(detail::NewImage<unsigned short>(width, height));
    std::unique_ptr<unsigned short[]> out(detail::NewImage<unsigned short>(width, height));
    const std::size_t pixels = detail::CheckedCount(width, height);
    if (pixels == 0) return;
    std::memcpy(src.get(), image, pixels * sizeof(unsigned short));
    // The row kernel skips a 4-pixel border, which keeps its input values through this copy.
    std::memcpy(out.get(), image, pixels * sizeof(unsigned short));
    if (width >= detail::kFixedSide && height >= detail::kFixedSide) {
        double spatial[detail::kFixedTaps];
        detail::FixedSpatialKernel(spatial);
        const detail::RangeTable range = detail::FixedRangeTable();
        detail::FixedBilateralRows(src.get(), width, height, spatial, range, out.get(),
                                   detail::kFixedReach, height - detail::kFixedReach);
    }
    std::memcpy(image, out.get(), pixels * sizeof(unsigned short));
}

// Filters in place with weights tabulated once per call, so only src is copied: the kernel writes
// every pixel of image itself.
void filter_module::Bilateral_Filter(unsigned short* image, int radius, double sigmaSpatial,
                                     double sigmaRange, int width, int height) {
    // A negative radius has an empty window (and makes every pixel 0).
    const long long side = radius >= 0 ? 2LL * radius + 1 : 0;
    std::unique_ptr<double[]> spatial(detail::NewImage<double>(side, side));
    std::unique_ptr<unsigned short[]> src(detail::NewImage<unsigned short>(width, height));
    const std::size_t pixels = detail::CheckedCount(width, height);
    if (pixels == 0) return;
    if (radius < 0) {
        std::memset(image, 0, pixels * sizeof(unsigned short));
        return;
    }
    std::memcpy(src.get(), image, pixels * sizeof(unsigned short));

    const double spatialCoef = detail::GaussCoef(sigmaSpatial);
    for (int i = -radius; i <= radius; ++i) {
        for (int j = -radius; j <= radius; ++j) {
            const std::int64_t s = static_cast<std::int64_t>(i) * i + static_cast<std::int64_t>(j) * j;
            // Row-major with the centre at (radius, radius); for radius 1 a corner has s = 2.
            spatial[(i + radius) * side + (j + radius)] = detail::DiscWeight(s, spatialCoef);
        }
    }
    // One entry past the table for every difference of 7500 or more.
    double range[detail::kRangeTableSize + 1];
    const double rangeCoef = detail::GaussCoef(sigmaRange);
    // Set directly because a sigmaRange of 0 makes the coefficient infinite, and 0 times infinity
    // is not a number.
    range[0] = 1.0;
    for (int k = 1; k < detail::kRangeTableSize; ++k) {
        range[k] = detail::DiscWeight(static_cast<std::int64_t>(k) * k, rangeCoef);
    }
    // This is a hard cut-off whatever the sigma: with sigmaRange 5000 the Gaussian would still be
    // about 0.32 at 7500.
    range[detail::kRangeTableSize] = 0.0;

    detail::DiscBilateral(src.get(), width, height, radius, spatial.get(), range, image);
}

}  // namespace zebapi

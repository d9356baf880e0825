// The straight per-pixel forms of the bilateral filters, kept as the
// definition the fast filters must reproduce bit for bit.
#include "filters/bilateral_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/checked_alloc.h"
#include "zebreconstruction/filter_module.h"

namespace zebapi {
namespace detail {

// Filters the image in place with the fixed window. Every read comes from the copy in src and
// every result goes to out, so a filtered pixel never feeds its neighbours; the image is
// overwritten only at the end.
void BilateralFiterReference(unsigned short* image, int width, int height) {
    std::unique_ptr<unsigned short[]> src(NewImage<unsigned short>(width, height));
    std::unique_ptr<unsigned short[]> out(NewImage<unsigned short>(width, height));
    const std::size_t pixels = CheckedCount(width, height);
    if (pixels == 0) return;
    std::memcpy(src.get(), image, pixels * sizeof(unsigned short));
    // The loops below skip a border of kFixedReach pixels, so out starts as a copy and the border
    // keeps its input values. An image smaller than the window in either direction comes back
    // unchanged.
    std::memcpy(out.get(), image, pixels * sizeof(unsigned short));

    double spatial[kFixedTaps];
    double sum = 0.0;
    for (int dy = -kFixedReach; dy <= kFixedReach; ++dy) {
        for (int dx = -kFixedReach; dx <= kFixedReach; ++dx) {
            const double w = FixedSpatialWeight(dx, dy);
            spatial[(dy + kFixedReach) * kFixedSide + dx + kFixedReach] = w;
            sum += w;
        }
    }
    // Scaling by the reciprocal can round differently from dividing by sum; FixedSpatialKernel
    // does it the same way, which the bit-identical match depends on.
    const double scale = 1.0 / sum;
    for (double& w : spatial) w *= scale;

    double finalKernel[kFixedTaps];
    unsigned short window[kFixedTaps];
    const long planeSize = static_cast<long>(pixels);
    for (int y = kFixedReach; y < height - kFixedReach; ++y) {
        for (int x = kFixedReach; x < width - kFixedReach; ++x) {
            filter_module::GetFinalKernal(src.get(), kFixedSide, kFixedSide, spatial, finalKernel,
                                          y, x, 0, width, planeSize);
            filter_module::GetWindowArray(y, x, 0, src.get(), window, kFixedSide, kFixedSide,
                                          width, static_cast<int>(planeSize));
            out[static_cast<std::size_t>(y) * width + x] =
                filter_module::GetGuassNum(window, finalKernel, kFixedTaps);
        }
    }
    std::memcpy(image, out.get(), pixels * sizeof(unsigned short));
}

// Disc-shaped filter in place. The copy in src keeps the original values, so results can go
// straight into image while later pixels still read unfiltered neighbours.
void BilateralFilterReference(unsigned short* image, int radius, double sigmaSpatial,
                              double sigmaRange, int width, int height) {
    std::unique_ptr<double[]> src(NewImage<double>(width, height));
    const std::size_t pixels = CheckedCount(width, height);
    if (pixels == 0) return;
    for (std::size_t i = 0; i < pixels; ++i) src[i] = image[i];
    const double spatialCoef = GaussCoef(sigmaSpatial);
    const double rangeCoef = GaussCoef(sigmaRange);
    const long long r2 = static_cast<long long>(radius) * radius;

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            // A negative radius yields no taps, and the quotient below would be 0 / 0, so the
            // pixel is set to 0 instead.
            if (radius < 0) {
                image[at] = 0;
                continue;
            }
            const double centre = src[at];
            double weightSum = 0.0;
            double valueSum = 0.0;
            for (int i = -radius; i <= radius; ++i) {
                // Clamping repeats the edge pixels: at y = 0, i = -2 reads row 0, yet the tap
                // keeps the spatial weight of its unclamped offset.
                const int ny = std::min(std::max(y + i, 0), height - 1);
                for (int j = -radius; j <= radius; ++j) {
                    const long long s = static_cast<long long>(i) * i + static_cast<long long>(j) * j;
                    // Keeps the disc, rim included. With radius 2, r2 is 4: offset (2, 0) gives 4
                    // and stays, (1, 2) gives 5 and is dropped.
                    if (s > r2) continue;
                    const int nx = std::min(std::max(x + j, 0), width - 1);
                    const double v = src[static_cast<std::size_t>(ny) * width + nx];
                    const long long d = static_cast<long long>(std::fabs(v - centre));
                    double range = 0.0;
                    // Pixel values are whole numbers, so d is exact. Equal values weigh exactly 1,
                    // and differences from kRangeTableSize up weigh 0 but still take part in the
                    // sums.
                    if (d == 0) {
                        range = 1.0;
                    } else if (d < kRangeTableSize) {
                        range = DiscWeight(d * d, rangeCoef);
                    }
                    const double weight = DiscWeight(s, spatialCoef) * range;
                    weightSum += weight;
                    valueSum += v * weight;
                }
            }
            image[at] = QuotientToPixel(valueSum / weightSum);
        }
    }
}

}  // namespace detail
}  // namespace zebapi

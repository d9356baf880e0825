// Weight expressions shared by the bilateral filters, their table-driven
// kernels, and the straight per-pixel forms that define the kernels' output
// bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zebapi {
namespace detail {

// The fixed 9 x 9 filter: a window reaching 4 pixels out, spatial sigma 3
// (2 sigma^2 = 18) and range sigma 40 (1 / (2 sigma^2) = 0.0003125).
constexpr int kFixedReach = 4;
constexpr int kFixedSide = 2 * kFixedReach + 1;
constexpr int kFixedTaps = kFixedSide * kFixedSide;
constexpr double kFixedTwoSigmaSq = 18.0;
constexpr double kFixedRangeCoef = 0.0003125;

// Range table length of the disc filter: differences of 7500 or more weigh 0.
constexpr int kRangeTableSize = 7500;

// Spatial weight of the fixed filter at offset (dx, dy), before normalising.
inline double FixedSpatialWeight(int dx, int dy) {
    return std::exp(-static_cast<double>(dx * dx + dy * dy) / kFixedTwoSigmaSq);
}

// Range weight of the fixed filter for an absolute difference d; d * d is
// formed in 64 bits since it can exceed the 32-bit range.
inline double FixedRangeWeight(std::int64_t d) {
    return std::exp(-static_cast<double>(d * d) * kFixedRangeCoef);
}

// Gaussian weight exp(s * coef) of the disc filter, s a squared distance or
// squared difference and coef = -0.5 / sigma^2.
inline double DiscWeight(std::int64_t s, double coef) {
    return std::exp(static_cast<double>(s) * coef);
}

// -0.5 / sigma^2, the exponent factor of a Gaussian of that sigma.
inline double GaussCoef(double sigma) { return -0.5 / (sigma * sigma); }

// One step of the 16-bit weighted sum: value * weight + sum in double,
// truncated toward zero, low 16 bits kept.
inline std::uint16_t WeightedSumStep(unsigned short value, double weight, std::uint16_t sum) {
    const double t = static_cast<double>(value) * weight + static_cast<double>(sum);
    constexpr double kInt64Limit = 9.2e18;
    if (std::fabs(t) < kInt64Limit) {
        return static_cast<std::uint16_t>(static_cast<std::int64_t>(t));
    }
    if (!std::isfinite(t)) return 0;
    double m = std::fmod(std::trunc(t), 65536.0);
    if (m < 0) m += 65536.0;
    return static_cast<std::uint16_t>(m);
}

// Quotient of the disc filter as a 16-bit pixel, truncated toward zero; a
// quotient that is not a number (degenerate sigmas) gives 0.
inline unsigned short QuotientToPixel(double q) {
    if (!(q >= 0.0)) return 0;
    if (q >= 65535.0) return 65535;
    return static_cast<unsigned short>(q);
}

// Range weights of the fixed filter by absolute difference: entry d is
// FixedRangeWeight(d) for d up to `cutoff`, where the weight has underflowed
// to exactly 0; every larger difference looks up entry `cutoff`.
struct RangeTable {
    std::vector<double> values;
    int cutoff;
};
RangeTable FixedRangeTable();

// The fixed filter's 9 x 9 spatial kernel, normalised to sum 1.
void FixedSpatialKernel(double kernel[kFixedTaps]);

// Fixed bilateral filter of rows y0 .. y1 - 1 (each within 4 of no border),
// columns 4 .. width - 5, reading `src` and writing `out`.
void FixedBilateralRows(const unsigned short* src, int width, int height, const double* spatial,
                        const RangeTable& range, unsigned short* out, int y0, int y1);

// Disc-window bilateral filter of every pixel from `src` into `out`, with
// the (2r + 1)^2 spatial table and a range table of kRangeTableSize + 1
// entries whose last entry (0) serves every larger difference. radius >= 0.
void DiscBilateral(const unsigned short* src, int width, int height, int radius,
                   const double* spatial, const double* range, unsigned short* out);

// 9 x 9 bilateral filter built from GetFinalKernal, GetWindowArray and
// GetGuassNum exactly as those helpers define it: 81 exp calls per pixel.
void BilateralFiterReference(unsigned short* image, int width, int height);

// Disc-window bilateral filter with the spatial and range weights computed
// by exp for every neighbour, replicated border, double accumulation.
void BilateralFilterReference(unsigned short* image, int radius, double sigmaSpatial,
                              double sigmaRange, int width, int height);

}  // namespace detail
}  // namespace zebapi

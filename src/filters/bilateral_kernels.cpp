// Table-driven kernels of the two bilateral filters. Several neighbouring
// pixels are filtered side by side, each with exactly the operations and
// order of the straight per-pixel form, so the output is bit-identical.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/bilateral_detail.h"

namespace zebapi {
namespace detail {

namespace {

// Pixels filtered side by side: independent sums hide the latency of the
// long dependency chains of one pixel.
constexpr int kLanes = 4;

// The largest difference of two 16-bit values.
constexpr int kMaxDifference = 65535;

// Fixed 9 x 9 filter of pixels x .. x + L - 1 of row y.
template <int L>
inline void FixedPixels(const unsigned short* src, std::ptrdiff_t stride, int y, int x,
                        const double* spatial, const double* table, int cutoff,
                        unsigned short* out) {
    const unsigned short* centre = src + y * stride + x;
    const unsigned short* window = centre - kFixedReach * stride - kFixedReach;
    int c[L];
    for (int l = 0; l < L; ++l) c[l] = centre[l];

    // Range weights, row-major over the window, and their sum.
    double w[kFixedTaps][L];
    double rangeSum[L] = {};
    for (int r = 0; r < kFixedSide; ++r) {
        const unsigned short* row = window + r * stride;
        for (int q = 0; q < kFixedSide; ++q) {
            double* wk = w[r * kFixedSide + q];
            for (int l = 0; l < L; ++l) {
                const int d = std::min(std::abs(static_cast<int>(row[q + l]) - c[l]), cutoff);
                wk[l] = table[d];
                rangeSum[l] += wk[l];
            }
        }
    }
    double rangeScale[L];
    for (int l = 0; l < L; ++l) rangeScale[l] = 1.0 / rangeSum[l];

    // Normalised range weight times spatial weight, and their sum.
    double finalSum[L] = {};
    for (int k = 0; k < kFixedTaps; ++k) {
        for (int l = 0; l < L; ++l) {
            w[k][l] = (w[k][l] * rangeScale[l]) * spatial[k];
            finalSum[l] += w[k][l];
        }
    }
    double finalScale[L];
    for (int l = 0; l < L; ++l) finalScale[l] = 1.0 / finalSum[l];

    // 16-bit weighted sum, truncated after every step. The weights are
    // non-negative and sum to 1, so every partial sum lies in [0, 2^17) and
    // a 32-bit truncation equals the 64-bit one.
    double sum[L] = {};
    for (int r = 0; r < kFixedSide; ++r) {
        const unsigned short* row = window + r * stride;
        for (int q = 0; q < kFixedSide; ++q) {
            const double* wk = w[r * kFixedSide + q];
            for (int l = 0; l < L; ++l) {
                const double t = static_cast<double>(row[q + l]) * (wk[l] * finalScale[l]) + sum[l];
                sum[l] = static_cast<double>(static_cast<std::int32_t>(t) & 0xFFFF);
            }
        }
    }
    for (int l = 0; l < L; ++l) out[y * stride + x + l] = static_cast<unsigned short>(sum[l]);
}

#if defined(__SSE2__)
// Fixed 9 x 9 filter of 8 * kGroups8 pixels x, x + 1, ... of row y with
// SSE2: the same operations as FixedPixels, two pixels per register.
template <int kGroups8>
inline void FixedPixelsSse2(const unsigned short* src, std::ptrdiff_t stride, int y, int x,
                            const double* spatial, const double* table, int cutoff,
                            unsigned short* out) {
    constexpr int kPairs = 4 * kGroups8;
    const unsigned short* centre = src + y * stride + x;
    const unsigned short* window = centre - kFixedReach * stride - kFixedReach;
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(static_cast<short>(static_cast<unsigned short>(cutoff)));
    __m128i c[kGroups8];
    for (int g = 0; g < kGroups8; ++g) {
        c[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + 8 * g));
    }

    // Range weights and window values as doubles, row-major over the window.
    alignas(16) double weight[kFixedTaps][2 * kPairs];
    alignas(16) double value[kFixedTaps][2 * kPairs];
    __m128d rangeSum[kPairs];
    for (int p = 0; p < kPairs; ++p) rangeSum[p] = _mm_setzero_pd();
    for (int r = 0; r < kFixedSide; ++r) {
        const unsigned short* row = window + r * stride;
        for (int q = 0; q < kFixedSide; ++q) {
            const int k = r * kFixedSide + q;
            for (int g = 0; g < kGroups8; ++g) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + q + 8 * g));
                // |v - c| in unsigned 16 bits, then min with the cutoff.
                __m128i d = _mm_or_si128(_mm_subs_epu16(v, c[g]), _mm_subs_epu16(c[g], v));
                d = _mm_sub_epi16(d, _mm_subs_epu16(d, limit));
                alignas(16) std::uint16_t index[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(index), d);
                const __m128i lo = _mm_unpacklo_epi16(v, zero);
                const __m128i hi = _mm_unpackhi_epi16(v, zero);
                double* vk = value[k] + 8 * g;
                _mm_store_pd(vk, _mm_cvtepi32_pd(lo));
                _mm_store_pd(vk + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(lo, 0xEE)));
                _mm_store_pd(vk + 4, _mm_cvtepi32_pd(hi));
                _mm_store_pd(vk + 6, _mm_cvtepi32_pd(_mm_shuffle_epi32(hi, 0xEE)));
                for (int h = 0; h < 4; ++h) {
                    const __m128d w = _mm_loadh_pd(_mm_load_sd(table + index[2 * h]),
                                                   table + index[2 * h + 1]);
                    _mm_store_pd(weight[k] + 8 * g + 2 * h, w);
                    rangeSum[4 * g + h] = _mm_add_pd(rangeSum[4 * g + h], w);
                }
            }
        }
    }
    const __m128d one = _mm_set1_pd(1.0);
    __m128d rangeScale[kPairs];
    __m128d finalSum[kPairs];
    for (int p = 0; p < kPairs; ++p) {
        rangeScale[p] = _mm_div_pd(one, rangeSum[p]);
        finalSum[p] = _mm_setzero_pd();
    }
    for (int k = 0; k < kFixedTaps; ++k) {
        const __m128d sp = _mm_set1_pd(spatial[k]);
        for (int p = 0; p < kPairs; ++p) {
            const __m128d f = _mm_mul_pd(_mm_mul_pd(_mm_load_pd(weight[k] + 2 * p), rangeScale[p]), sp);
            _mm_store_pd(weight[k] + 2 * p, f);
            finalSum[p] = _mm_add_pd(finalSum[p], f);
        }
    }
    __m128d finalScale[kPairs];
    __m128d sum[kPairs];
    for (int p = 0; p < kPairs; ++p) {
        finalScale[p] = _mm_div_pd(one, finalSum[p]);
        sum[p] = _mm_setzero_pd();
    }
    // Partial sums stay in [0, 2^17), so a 32-bit truncation is exact.
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    for (int k = 0; k < kFixedTaps; ++k) {
        for (int p = 0; p < kPairs; ++p) {
            const __m128d w = _mm_mul_pd(_mm_load_pd(weight[k] + 2 * p), finalScale[p]);
            const __m128d t = _mm_add_pd(_mm_mul_pd(_mm_load_pd(value[k] + 2 * p), w), sum[p]);
            sum[p] = _mm_cvtepi32_pd(_mm_and_si128(_mm_cvttpd_epi32(t), low16));
        }
    }
    unsigned short* o = out + y * stride + x;
    for (int p = 0; p < kPairs; ++p) {
        const __m128i s = _mm_cvttpd_epi32(sum[p]);
        o[2 * p] = static_cast<unsigned short>(_mm_cvtsi128_si32(s));
        o[2 * p + 1] = static_cast<unsigned short>(_mm_cvtsi128_si32(_mm_shuffle_epi32(s, 0x55)));
    }
}
#endif

// One tap of the disc window: its offsets, its offset in the image and its
// spatial weight.
struct Tap {
    int di;
    int dj;
    std::ptrdiff_t offset;
    double weight;
};

// Disc filter of one pixel with neighbours clamped to the image.
inline unsigned short DiscPixelClamped(const unsigned short* src, int width, int height, int y,
                                       int x, const std::vector<Tap>& taps, const double* range) {
    const int c = src[static_cast<std::size_t>(y) * width + x];
    double weightSum = 0.0;
    double valueSum = 0.0;
    for (const Tap& t : taps) {
        const int ny = std::min(std::max(y + t.di, 0), height - 1);
        const int nx = std::min(std::max(x + t.dj, 0), width - 1);
        const int v = src[static_cast<std::size_t>(ny) * width + nx];
        const int d = std::min(std::abs(v - c), kRangeTableSize);
        const double weight = t.weight * range[d];
        weightSum += weight;
        valueSum += static_cast<double>(v) * weight;
    }
    return QuotientToPixel(valueSum / weightSum);
}

// Disc filter of pixels p .. p + L - 1 whose windows lie inside the image.
template <int L>
inline void DiscPixelsInside(const unsigned short* src, std::size_t p,
                             const std::vector<Tap>& taps, const double* range,
                             unsigned short* out) {
    const unsigned short* centre = src + p;
    int c[L];
    for (int l = 0; l < L; ++l) c[l] = centre[l];
    double weightSum[L] = {};
    double valueSum[L] = {};
    for (const Tap& t : taps) {
        const unsigned short* n = centre + t.offset;
        for (int l = 0; l < L; ++l) {
            const int v = n[l];
            const int d = std::min(std::abs(v - c[l]), kRangeTableSize);
            const double weight = t.weight * range[d];
            weightSum[l] += weight;
            valueSum[l] += static_cast<double>(v) * weight;
        }
    }
    for (int l = 0; l < L; ++l) out[p + l] = QuotientToPixel(valueSum[l] / weightSum[l]);
}

}  // namespace

RangeTable FixedRangeTable() {
    RangeTable table;
    table.values.reserve(2048);
    table.cutoff = kMaxDifference;
    for (int d = 0; d <= kMaxDifference; ++d) {
        const double w = FixedRangeWeight(d);
        table.values.push_back(w);
        if (w == 0.0) {
            // The exponent only falls from here on: every larger difference
            // has underflowed as well.
            table.cutoff = d;
            break;
        }
    }
    return table;
}

void FixedSpatialKernel(double kernel[kFixedTaps]) {
    double sum = 0.0;
    for (int dy = -kFixedReach; dy <= kFixedReach; ++dy) {
        for (int dx = -kFixedReach; dx <= kFixedReach; ++dx) {
            const double w = FixedSpatialWeight(dx, dy);
            kernel[(dy + kFixedReach) * kFixedSide + dx + kFixedReach] = w;
            sum += w;
        }
    }
    const double scale = 1.0 / sum;
    for (int k = 0; k < kFixedTaps; ++k) kernel[k] *= scale;
}

void FixedBilateralRows(const unsigned short* src, int width, int height, const double* spatial,
                        const RangeTable& range, unsigned short* out, int y0, int y1) {
    const int x0 = kFixedReach;
    const int x1 = width - kFixedReach;  // one past the last filtered column
    if (x1 <= x0 || height < kFixedSide) return;
    const std::ptrdiff_t stride = width;
    const double* table = range.values.data();
    for (int y = y0; y < y1; ++y) {
        int x = x0;
#if defined(__SSE2__)
        constexpr int kSseGroups = 2;
        for (; x + 8 * kSseGroups <= x1; x += 8 * kSseGroups) {
            FixedPixelsSse2<kSseGroups>(src, stride, y, x, spatial, table, range.cutoff, out);
        }
#endif
        for (; x + kLanes <= x1; x += kLanes) {
            FixedPixels<kLanes>(src, stride, y, x, spatial, table, range.cutoff, out);
        }
        for (; x < x1; ++x) FixedPixels<1>(src, stride, y, x, spatial, table, range.cutoff, out);
    }
}

void DiscBilateral(const unsigned short* src, int width, int height, int radius,
                   const double* spatial, const double* range, unsigned short* out) {
    const long long side = 2LL * radius + 1;
    const long long r2 = static_cast<long long>(radius) * radius;
    std::vector<Tap> taps;
    for (int i = -radius; i <= radius; ++i) {
        for (int j = -radius; j <= radius; ++j) {
            const long long s = static_cast<long long>(i) * i + static_cast<long long>(j) * j;
            if (s > r2) continue;
            taps.push_back({i, j, static_cast<std::ptrdiff_t>(i) * width + j,
                            spatial[(i + radius) * side + (j + radius)]});
        }
    }

    // Pixels at least `radius` from every border need no clamping.
    const bool hasInside = width > 2LL * radius && height > 2LL * radius;
    const int insideX0 = radius;
    const int insideX1 = hasInside ? width - radius : radius;
    for (int y = 0; y < height; ++y) {
        const bool insideRow = hasInside && y >= radius && y < height - radius;
        const std::size_t row = static_cast<std::size_t>(y) * width;
        if (!insideRow) {
            for (int x = 0; x < width; ++x) {
                out[row + x] = DiscPixelClamped(src, width, height, y, x, taps, range);
            }
            continue;
        }
        for (int x = 0; x < insideX0; ++x) {
            out[row + x] = DiscPixelClamped(src, width, height, y, x, taps, range);
        }
        int x = insideX0;
        for (; x + kLanes <= insideX1; x += kLanes) {
            DiscPixelsInside<kLanes>(src, row + x, taps, range, out);
        }
        for (; x < insideX1; ++x) DiscPixelsInside<1>(src, row + x, taps, range, out);
        for (x = insideX1; x < width; ++x) {
            out[row + x] = DiscPixelClamped(src, width, height, y, x, taps, range);
        }
    }
}

}  // namespace detail
}  // namespace zebapi

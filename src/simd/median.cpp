// Exact 3 x 3 and 5 x 5 medians of 16-bit images: the row loop with its ring
// of edge-replicated source rows, the baseline (SSE2 and scalar) row
// kernels, the per-pixel reference, and the one dispatch point.
#include "simd/median.h"

#include <emmintrin.h>

#include <algorithm>
#include <memory>

#include "simd/median_kernel.h"

namespace zebapi {
namespace detail {
namespace {

// SSE2 has signed 16-bit min/max only; samples are biased by 0x8000 on
// load so that signed order equals unsigned order, and unbiased on store.
struct Sse2MedianOps {
    using V = __m128i;
    static constexpr int kLanes = 8;
    static V Bias() { return _mm_set1_epi16(static_cast<short>(0x8000)); }
    static V Min(V a, V b) { return _mm_min_epi16(a, b); }
    static V Max(V a, V b) { return _mm_max_epi16(a, b); }
    static V LoadPixels(const std::uint16_t* p) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), Bias());
    }
    static void StorePixels(std::uint16_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_xor_si128(v, Bias()));
    }
    static V LoadRaw(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreRaw(std::uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

using RowKernel = void (*)(const std::uint16_t* const*, std::uint16_t* const*, std::uint16_t*, int);

template <int K>
RowKernel SelectRowKernel(KernelPath path, int width) {
    if (path == KernelPath::kAvx2 && width >= 16) return K == 3 ? MedianRow3Avx2 : MedianRow5Avx2;
    if (width >= Sse2MedianOps::kLanes) return MedianRow<Sse2MedianOps, K>;
    return MedianRow<ScalarMedianOps, K>;
}

using PairKernel = void (*)(const std::uint16_t* const*, std::uint16_t* const*, std::uint16_t*, std::uint16_t*,
                           int);

PairKernel SelectPairKernel(KernelPath path, int width) {
    if (path == KernelPath::kAvx2 && width >= 16) return MedianRowPair5Avx2;
    if (width >= Sse2MedianOps::kLanes) return MedianRowPair5<Sse2MedianOps>;
    return MedianRowPair5<ScalarMedianOps>;
}

template <int K>
void MedianImage(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
                 std::ptrdiff_t dstStride, int width, int height, KernelPath path) {
    constexpr int R = K / 2;
    // The 5 x 5 median computes two rows at a time, which needs six source rows.
    constexpr int kRing = K + 1;
    const RowKernel row = SelectRowKernel<K>(path, width);
    const PairKernel pair = SelectPairKernel(path, width);
    const std::size_t padded = static_cast<std::size_t>(width) + 2 * R;
    // Padded source rows (a ring indexed by source row mod kRing), then K
    // rows of column-sorted samples.
    std::unique_ptr<std::uint16_t[]> scratch(new std::uint16_t[(kRing + K) * padded]);
    std::uint16_t* ring[kRing];
    std::uint16_t* sorted[K];
    for (int k = 0; k < kRing; ++k) ring[k] = scratch.get() + k * padded;
    for (int k = 0; k < K; ++k) sorted[k] = scratch.get() + (kRing + k) * padded;
    auto loadRow = [&](int r) {
        std::uint16_t* buf = ring[r % kRing];
        const std::uint16_t* s = src + r * srcStride;
        // Frames arrive in fresh memory: ask for the row after next early, so
        // that its cache lines are on the way while this one is filtered.
        if (r + 2 < height) {
            const char* ahead = reinterpret_cast<const char*>(src + (r + 2) * srcStride);
            const std::size_t bytes = static_cast<std::size_t>(width) * sizeof(std::uint16_t);
            for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(ahead + off);
        }
        std::copy(s, s + width, buf + R);
        for (int i = 0; i < R; ++i) {
            buf[i] = s[0];
            buf[R + width + i] = s[width - 1];
        }
    };
    int loaded = 0;  // source rows 0 .. loaded - 1 are in the ring
    // Reads every source row a window needs before its output row is written,
    // so that an in-place call sees only original samples.
    auto loadThrough = [&](int last) {
        last = std::min(last, height - 1);
        while (loaded <= last) loadRow(loaded++);
    };
    auto source = [&](int r) -> const std::uint16_t* { return ring[std::clamp(r, 0, height - 1) % kRing]; };
    int y = 0;
    if constexpr (K == 5) {
        for (; y + 1 < height; y += 2) {
            loadThrough(y + 3);
            const std::uint16_t* rows[6];
            for (int k = 0; k < 6; ++k) rows[k] = source(y - 2 + k);
            pair(rows, sorted, dst + y * dstStride, dst + (y + 1) * dstStride, width);
        }
    }
    for (; y < height; ++y) {
        loadThrough(y + R);
        const std::uint16_t* rows[K];
        for (int k = 0; k < K; ++k) rows[k] = source(y - R + k);
        row(rows, sorted, dst + y * dstStride, width);
    }
}

}  // namespace

void MedianBlurU16(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
                   std::ptrdiff_t dstStride, int width, int height, int aperture, KernelPath path) {
    if (width <= 0 || height <= 0) return;
    path = Resolve(path);
    if (aperture == 3) MedianImage<3>(src, srcStride, dst, dstStride, width, height, path);
    else if (aperture == 5) MedianImage<5>(src, srcStride, dst, dstStride, width, height, path);
}

void MedianBlurU16Reference(const std::uint16_t* src, std::ptrdiff_t srcStride, std::uint16_t* dst,
                            std::ptrdiff_t dstStride, int width, int height, int aperture) {
    if (width <= 0 || height <= 0 || (aperture != 3 && aperture != 5)) return;
    const int r = aperture / 2;
    std::unique_ptr<std::uint16_t[]> out(new std::uint16_t[static_cast<std::size_t>(width) * height]);
    std::uint16_t window[25];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int n = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int sy = std::clamp(y + dy, 0, height - 1);
                    const int sx = std::clamp(x + dx, 0, width - 1);
                    window[n++] = src[sy * srcStride + sx];
                }
            std::nth_element(window, window + n / 2, window + n);
            out[static_cast<std::size_t>(y) * width + x] = window[n / 2];
        }
    }
    for (int y = 0; y < height; ++y)
        std::copy(out.get() + static_cast<std::size_t>(y) * width,
                  out.get() + static_cast<std::size_t>(y + 1) * width, dst + y * dstStride);
}

}  // namespace detail
}  // namespace zebapi

// AVX2 row kernels of the exact 3 x 3 and 5 x 5 medians: sixteen unsigned
// 16-bit lanes per vector.
#include <immintrin.h>

#include "simd/median.h"
#include "simd/median_kernel.h"

namespace zebapi {
namespace detail {
namespace {

// Supplies the sixteen-lane operations for the shared median templates and exports row functions
// that forward to them. The templates sort each column of samples through Min and Max, then select
// the median from the neighbouring sorted columns. Loads and stores are unaligned because windows
// begin at every column offset.
struct Avx2MedianOps {
    using V = __m256i;
    static constexpr int kLanes = 16;
    static V Min(V a, V b) { return _mm256_min_epu16(a, b); }
    static V Max(V a, V b) { return _mm256_max_epu16(a, b); }
    static V LoadPixels(const std::uint16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void StorePixels(std::uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V LoadRaw(const std::uint16_t* p) { return LoadPixels(p); }
    static void StoreRaw(std::uint16_t* p, V v) { StorePixels(p, v); }
};

}  // namespace

// Width must be at least 16, since the last block starts at width - 16; sorted stays untouched for
// K = 3.
void MedianRow3Avx2(const std::uint16_t* const* rows, std::uint16_t* const* sorted, std::uint16_t* dst,
                    int width) {
    MedianRow<Avx2MedianOps, 3>(rows, sorted, dst, width);
}

void MedianRow5Avx2(const std::uint16_t* const* rows, std::uint16_t* const* sorted, std::uint16_t* dst,
                    int width) {
    MedianRow<Avx2MedianOps, 5>(rows, sorted, dst, width);
}

void MedianRowPair5Avx2(const std::uint16_t* const* rows, std::uint16_t* const* sorted, std::uint16_t* dst0,
                        std::uint16_t* dst1, int width) {
    MedianRowPair5<Avx2MedianOps>(rows, sorted, dst0, dst1, width);
}

}  // namespace detail
}  // namespace zebapi

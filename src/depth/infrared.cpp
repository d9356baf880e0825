// GetIR: the infrared image of a raw plane, ir = min(255, (s00+s01+s10+s11) >> 2)
// per depth pixel, vectorised eight pixels per step.
#include "depth/infrared.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
namespace detail {

namespace {

// Each depth pixel owns a 2 x 2 block of raw samples.
constexpr std::ptrdiff_t kRawPerPixel = 2;

inline unsigned short InfraredPixel(const unsigned short* top, const unsigned short* bottom,
                                    std::ptrdiff_t x) {
    const std::ptrdiff_t c = kRawPerPixel * x;
    const unsigned sum = unsigned(top[c]) + top[c + 1] + bottom[c] + bottom[c + 1];
    const unsigned mean = sum >> 2;
    return static_cast<unsigned short>(mean < kIrMax ? mean : kIrMax);
}

}  // namespace

void InfraredReference(const unsigned short* raw, unsigned short* ir, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::ptrdiff_t w = width;
    const std::ptrdiff_t rawStride = kRawPerPixel * w;
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        const unsigned short* top = raw + kRawPerPixel * y * rawStride;
        const unsigned short* bottom = top + rawStride;
        unsigned short* out = ir + y * w;
        for (std::ptrdiff_t x = 0; x < w; ++x) out[x] = InfraredPixel(top, bottom, x);
    }
}

void Infrared(const unsigned short* raw, unsigned short* ir, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::ptrdiff_t w = width;
    const std::ptrdiff_t rawStride = kRawPerPixel * w;
#if defined(__SSE2__)
    constexpr std::ptrdiff_t kStep = 8;  // output pixels per vector step
    // Two raw rows read side by side, 2W samples apart, are more than the
    // processor's own prefetching follows: on Zen 5 a 640 x 480 frame from
    // DRAM took 250-300 us against 75 us from the cache, and 120-140 us
    // with the rows fetched four output rows ahead.
    constexpr std::ptrdiff_t kPrefetchRows = 4;
    const std::ptrdiff_t vectorEnd = w - w % kStep;
    // Viewed as 32-bit lanes, each lane holds one pixel's column pair: the even
    // column in the low half, the odd column in the high half.
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
    const __m128i irMax = _mm_set1_epi32(static_cast<int>(kIrMax));
#endif
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        const unsigned short* top = raw + kRawPerPixel * y * rawStride;
        const unsigned short* bottom = top + rawStride;
        unsigned short* out = ir + y * w;
        std::ptrdiff_t x = 0;
#if defined(__SSE2__)
        // The raw rows of the output row kPrefetchRows below, fetched into
        // the cache one 64-byte line of each (every second step) ahead of
        // their use.
        const unsigned short* aheadTop =
            y + kPrefetchRows < height ? top + kPrefetchRows * kRawPerPixel * rawStride : nullptr;
        for (; x < vectorEnd; x += kStep) {
            const std::ptrdiff_t c = kRawPerPixel * x;
            if (aheadTop != nullptr && x % (2 * kStep) == 0) {
                __builtin_prefetch(aheadTop + c, 0, 3);
                __builtin_prefetch(aheadTop + rawStride + c, 0, 3);
            }
            // Sixteen samples of each raw row: pixels x..x+3 and x+4..x+7.
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + c));
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + c + 8));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + c));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + c + 8));
            // De-interleave even and odd columns into 32-bit lanes and add the
            // four samples of each block (at most 4 * 65535, no overflow).
            __m128i sumLo = _mm_add_epi32(
                _mm_add_epi32(_mm_and_si128(t0, lowHalf), _mm_srli_epi32(t0, 16)),
                _mm_add_epi32(_mm_and_si128(b0, lowHalf), _mm_srli_epi32(b0, 16)));
            __m128i sumHi = _mm_add_epi32(
                _mm_add_epi32(_mm_and_si128(t1, lowHalf), _mm_srli_epi32(t1, 16)),
                _mm_add_epi32(_mm_and_si128(b1, lowHalf), _mm_srli_epi32(b1, 16)));
            sumLo = _mm_srli_epi32(sumLo, 2);
            sumHi = _mm_srli_epi32(sumHi, 2);
            // Clamp to 255 (means are non-negative, so a signed compare is exact).
            const __m128i overLo = _mm_cmpgt_epi32(sumLo, irMax);
            const __m128i overHi = _mm_cmpgt_epi32(sumHi, irMax);
            sumLo = _mm_or_si128(_mm_and_si128(overLo, irMax), _mm_andnot_si128(overLo, sumLo));
            sumHi = _mm_or_si128(_mm_and_si128(overHi, irMax), _mm_andnot_si128(overHi, sumHi));
            // Values are now 0..255, so the signed saturating pack is exact.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(sumLo, sumHi));
        }
#endif
        for (; x < w; ++x) out[x] = InfraredPixel(top, bottom, x);
    }
}

}  // namespace detail

int ReconstructionImpl::GetIR(const unsigned short* raw, unsigned short* ir, int width,
                              int height) {
    detail::Infrared(raw, ir, width, height);
    return 0;
}

}  // namespace zebapi

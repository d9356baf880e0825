// The colour undistortion through runs: source rows are converted from NV12
// in pairs, just before the first destination row that needs them, into a
// small window of rows that stays in the cache; each run is then one block
// copy out of the window (or zeros). Every byte equals the per-pixel gather's.
#include <immintrin.h>

#include <cstring>

#include "geometry/color_remap_kernel.h"
#include "simd/nv12.h"

namespace zebapi {
namespace detail {

namespace {

constexpr std::size_t kBlock = 32;
static_assert(kRemapWindowSlack >= kBlock, "block copies read up to a block past a run");

}  // namespace

void RemapNv12ThroughPlanAvx2(const RemapPlanView& plan, const std::uint8_t* nv12, std::uint8_t* window,
                              std::uint8_t* dst) {
    const std::size_t w = static_cast<std::size_t>(plan.width);
    const int h = plan.height;
    const int rows = plan.windowRows;
    const std::size_t rowBytes = 3 * w;
    const std::size_t stride = rowBytes + kRemapWindowSlack;  // as RemapWindowStride
    const std::uint8_t* chroma = nv12 + w * h;

    std::uint8_t* out = dst;
    std::uint8_t* const end = dst + rowBytes * h;
    const __m256i zero = _mm256_setzero_si256();
    int next = 0;  // first source row not converted yet (even)
    for (int r = 0; r < h; ++r) {
        const int need = plan.rowNeeds[r];
        for (; next <= need; next += 2) {
            std::uint8_t* s0 = window + stride * (next % rows);
            Nv12ToBgrRowPairAvx2(nv12 + w * next, nv12 + w * (next + 1), chroma + w * (next / 2), plan.width, s0,
                                 s0 + stride);
        }
        const RemapRun* run = plan.runs + plan.rowStart[r];
        const RemapRun* const last = plan.runs + plan.rowStart[r + 1];
        for (; run != last; ++run) {
            const std::size_t bytes = 3 * static_cast<std::size_t>(run->length);
            // Whole blocks may run past the run (later runs overwrite that),
            // but never past the image.
            const bool blocks = static_cast<std::size_t>(end - out) >= ((bytes + kBlock - 1) & ~(kBlock - 1));
            if (run->srcY == kRunOutside) {
                if (blocks) {
                    for (std::size_t o = 0; o < bytes; o += kBlock)
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), zero);
                } else {
                    std::memset(out, 0, bytes);
                }
            } else {
                const std::uint8_t* src = window + stride * (run->srcY % rows) + 3 * static_cast<std::size_t>(run->srcX);
                if (blocks) {
                    for (std::size_t o = 0; o < bytes; o += kBlock)
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o)));
                } else {
                    std::memcpy(out, src, bytes);
                }
            }
            out += bytes;
        }
    }
}

}  // namespace detail
}  // namespace zebapi

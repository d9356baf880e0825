// Batch arctangent: the scalar loop and the one dispatch point.
#include "support/atan2_batch.h"

#include "simd/atan2_kernel.h"

namespace zebtest {

void Atan2BatchReference(const float* y, const float* x, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = zebapi::detail::Atan2(y[i], x[i]);
}

// Takes arrays of any alignment and length. Whatever Resolve returns other than kAvx2 ends in the
// scalar loop.
void Atan2Batch(const float* y, const float* x, float* out, std::size_t n, KernelPath path) {
    if (zebapi::detail::Resolve(path) == KernelPath::kAvx2) {
        Atan2BatchAvx2(y, x, out, n);
        return;
    }
    Atan2BatchReference(y, x, out, n);
}

namespace {

using WholeVectors = void (*)(const float*, const float*, float*, std::size_t);

// A batch on a vector path through aligned scratch, whole vectors at a
// time, the last block padded with (0, 1); the scalar Atan2 elsewhere.
void VectorBatch(const float* y, const float* x, float* out, std::size_t n, KernelPath path, WholeVectors avx2,
                 WholeVectors avx512) {
    // Both tests are needed because the function has two vector forms to choose from, and a path
    // that is neither goes to the scalar loop with no scratch.
    const KernelPath p = zebapi::detail::ResolveAvx512(path);
    if (p != KernelPath::kAvx2 && p != KernelPath::kAvx512) {
        Atan2BatchReference(y, x, out, n);
        return;
    }
    constexpr std::size_t kBlock = 4096;
    // One set of buffers per thread lets several threads run batches at once, and alignas(64)
    // meets the alignment the whole-vector functions ask for.
    alignas(64) static thread_local float by[kBlock], bx[kBlock], bo[kBlock];
    for (std::size_t i = 0; i < n; i += kBlock) {
        const std::size_t m = n - i < kBlock ? n - i : kBlock;
        // Rounds up to 16 lanes, so m = 100 gives 112. A full block stays at 4096, itself a
        // multiple of 16, so the padding cannot overrun the scratch.
        const std::size_t padded = (m + 15) / 16 * 16;
        for (std::size_t k = 0; k < padded; ++k) {
            by[k] = k < m ? y[i + k] : 0.0f;
            bx[k] = k < m ? x[i + k] : 1.0f;
        }
        (p == KernelPath::kAvx512 ? avx512 : avx2)(by, bx, bo, padded);
        // Only the m real results are copied, after the block's inputs were read, so out may be y
        // or x itself.
        for (std::size_t k = 0; k < m; ++k) out[i + k] = bo[k];
    }
}

}  // namespace

void PhaseAtan2Batch(const float* y, const float* x, float* out, std::size_t n, KernelPath path) {
    VectorBatch(y, x, out, n, path, PhaseAtan2BatchAvx2, PhaseAtan2BatchAvx512);
}

void SmallPhaseAtan2Batch(const float* y, const float* x, float* out, std::size_t n, KernelPath path) {
    VectorBatch(y, x, out, n, path, SmallPhaseAtan2BatchAvx2, SmallPhaseAtan2BatchAvx512);
}

}  // namespace zebtest

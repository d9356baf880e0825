// The library's single-precision arctangent over whole arrays, on a chosen
// kernel path: lets the tests check the vector form exhaustively against
// the scalar one and the benchmarks time both.
#pragma once

#include <cstddef>

#include "simd/dispatch.h"

namespace zebtest {

using zebapi::detail::KernelPath;

// out[i] = Atan2(y[i], x[i]) for i < n. Arrays may not overlap out partially
// (out may equal y or x).
void Atan2Batch(const float* y, const float* x, float* out, std::size_t n,
                KernelPath path = zebapi::detail::ActivePath());
void Atan2BatchReference(const float* y, const float* x, float* out, std::size_t n);

// Eight lanes per step (atan2_batch_avx2.cpp).
void Atan2BatchAvx2(const float* y, const float* x, float* out, std::size_t n);

// The depth rows' arctangent on a path: the float quotient with the double
// form kept for its tie quotients, in the rows' own operations types (AVX2
// for both lookup forms, AVX-512), and the scalar Atan2 on the baseline,
// which is also the rows' scalar reference.
void PhaseAtan2Batch(const float* y, const float* x, float* out, std::size_t n,
                     KernelPath path = zebapi::detail::ActivePath());
// The rows' arctangent at steps whose raw samples are all below 2048
// (SmallPhaseArgs): its result is claimed for integer arguments of
// magnitude at most kSmallPhaseArgLimit only. The scalar Atan2 on the
// baseline.
void SmallPhaseAtan2Batch(const float* y, const float* x, float* out, std::size_t n,
                          KernelPath path = zebapi::detail::ActivePath());
// Whole vectors only: n a multiple of 16, the arrays aligned to 64 bytes.
void PhaseAtan2BatchAvx2(const float* y, const float* x, float* out, std::size_t n);
void PhaseAtan2BatchAvx512(const float* y, const float* x, float* out, std::size_t n);
void SmallPhaseAtan2BatchAvx2(const float* y, const float* x, float* out, std::size_t n);
void SmallPhaseAtan2BatchAvx512(const float* y, const float* x, float* out, std::size_t n);

}  // namespace zebtest

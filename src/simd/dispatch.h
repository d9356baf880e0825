// Run-time choice between the baseline x86-64 kernels and the AVX2 + FMA
// kernels, made once per process from the CPU and ZEB_FORCE_BASELINE.
#pragma once

namespace zebapi {
namespace detail {

enum class KernelPath { kBaseline, kAvx2 };

// True when the CPU executes AVX2 and FMA instructions (and the OS saves the
// YMM state, which __builtin_cpu_supports includes).
bool CpuHasAvx2Fma();

// The path every kernel takes by default: kAvx2 when the CPU has it and the
// environment variable ZEB_FORCE_BASELINE is not "1"; read once.
KernelPath ActivePath();

// Whether a kernel may be asked to run on the given path on this CPU. Asking
// for kAvx2 where it is not available falls back to the baseline.
bool PathAvailable(KernelPath path);

// The path a kernel will actually run for a requested one.
inline KernelPath Resolve(KernelPath requested) {
    return PathAvailable(requested) ? requested : KernelPath::kBaseline;
}

}  // namespace detail
}  // namespace zebapi

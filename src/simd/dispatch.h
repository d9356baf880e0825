// Run-time choice between the baseline x86-64 kernels, the AVX2 + FMA
// kernels and, on cores with AVX-512, the 512-bit kernels of those that have
// one; made once per process from the CPU, ZEB_FORCE_BASELINE and
// ZEB_FORCE_AVX2.
#pragma once

namespace zebapi {
namespace detail {

// kAvx512 runs the AVX2 kernels except where a kernel has a 512-bit form:
// the depth row kernels (sixteen lanes, compares into mask registers and
// each per-lane select one masked move, where the AVX2 encoding needs a
// blend of three micro-operations on Intel cores), EdgeFilter's row (32
// pixels a step) and false colour (integer arithmetic, where the CPU also
// has the VBMI byte permutes). Outputs are the same bits on every path.
enum class KernelPath { kBaseline, kAvx2, kAvx512 };

// True when the CPU executes AVX2 and FMA instructions (and the OS saves the
// YMM state, which __builtin_cpu_supports includes).
bool CpuHasAvx2Fma();

// True when the CPU also has AVX-512 F, VL, BW and DQ (and the OS saves
// their state).
bool CpuHasAvx512();

// The path every kernel takes by default, read once: the best the CPU has,
// the baseline when the environment variable ZEB_FORCE_BASELINE is "1", at
// most kAvx2 when ZEB_FORCE_AVX2 is "1".
KernelPath ActivePath();

// Whether a kernel may be asked to run on the given path on this CPU.
bool PathAvailable(KernelPath path);

// The best available path not above the requested one.
inline KernelPath ResolveAvx512(KernelPath requested) {
    if (requested == KernelPath::kAvx512 && !PathAvailable(KernelPath::kAvx512)) requested = KernelPath::kAvx2;
    if (requested == KernelPath::kAvx2 && !PathAvailable(KernelPath::kAvx2)) requested = KernelPath::kBaseline;
    return requested;
}

// The path a kernel without an AVX-512VL build runs for a requested one:
// kBaseline or kAvx2 (kAvx512 runs the AVX2 kernels).
inline KernelPath Resolve(KernelPath requested) {
    const KernelPath path = ResolveAvx512(requested);
    return path == KernelPath::kAvx512 ? KernelPath::kAvx2 : path;
}

}  // namespace detail
}  // namespace zebapi

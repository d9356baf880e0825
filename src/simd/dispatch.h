// Run-time choice between the baseline x86-64 kernels, the AVX2 + FMA
// kernels (with gathers or single loads for their table lookups) and, on
// cores with AVX-512, the 512-bit kernels of those that have one; made once
// per process from the CPU, a measurement, ZEB_FORCE_BASELINE,
// ZEB_FORCE_AVX2 and ZEB_AVX2_LOOKUPS.
#pragma once

namespace zebapi {
namespace detail {

// kAvx512 runs the AVX2 kernels except where a kernel has a 512-bit form:
// the depth row kernels (sixteen lanes, compares into mask registers and
// each per-lane select one masked move, where the AVX2 encoding needs a
// blend of three micro-operations on Intel cores), EdgeFilter's row (32
// pixels a step) and false colour (integer arithmetic, where the CPU also
// has the VBMI byte permutes). Outputs are the same bits on every path.
//
// kAvx2Loads is kAvx2 with the table lookups of the depth rows, and the
// aligner's colour samples from NV12 frames, read by single loads in place
// of gather instructions. A gather is microcoded on some
// cores (AMD Zen 1 and Zen 2) and slowed by a microcode mitigation on others
// (Intel cores with the gather data sampling fix), where eight loads and
// inserts can be the faster form. Which one is faster in a row depends on
// more than the lookups: on Zen 5 a loop of lookups alone runs 2.4 times
// faster with single loads, yet the rows run 3 % slower with them, their
// inserts taking vector ports the arithmetic needs. So the choice is made
// by timing the row itself, once (Avx2LoadsFaster).
enum class KernelPath { kBaseline, kAvx2, kAvx512, kAvx2Loads };

// True when the CPU executes AVX2 and FMA instructions (and the OS saves the
// YMM state, which __builtin_cpu_supports includes).
bool CpuHasAvx2Fma();

// True when the CPU also has AVX-512 F, VL, BW and DQ (and the OS saves
// their state).
bool CpuHasAvx512();

// Whether single loads beat gathers on this core: the dual-frequency row
// kernel timed once in both forms, at the first call, on a small frame
// (under a millisecond). False without AVX2.
bool Avx2LoadsFaster();
// Its measurement (depth/lookup_probe.cpp); only on a core with AVX2.
bool MeasureAvx2LoadsFaster();

// The path every kernel takes by default, read once: the best the CPU has,
// the baseline when the environment variable ZEB_FORCE_BASELINE is "1", at
// most AVX2 when ZEB_FORCE_AVX2 is "1". On the AVX2 path the lookups take
// the form Avx2LoadsFaster measures faster, or the one ZEB_AVX2_LOOKUPS
// names ("loads" or "gathers").
KernelPath ActivePath();

// Whether a kernel may be asked to run on the given path on this CPU.
bool PathAvailable(KernelPath path);

// The best available path not above the requested one, for a kernel with a
// 512-bit build: kBaseline, kAvx2 or kAvx512. kAvx2Loads runs the AVX2
// kernels here, so that a kernel without a form that avoids gathers never
// sees it.
inline KernelPath ResolveAvx512(KernelPath requested) {
    if (requested == KernelPath::kAvx2Loads) requested = KernelPath::kAvx2;
    if (requested == KernelPath::kAvx512 && !PathAvailable(KernelPath::kAvx512)) requested = KernelPath::kAvx2;
    if (requested == KernelPath::kAvx2 && !PathAvailable(KernelPath::kAvx2)) requested = KernelPath::kBaseline;
    return requested;
}

// The same for the kernels that also have a form without gathers (the depth
// rows): kAvx2Loads stays itself where the CPU has AVX2.
inline KernelPath ResolveWithLoads(KernelPath requested) {
    if (requested == KernelPath::kAvx2Loads) {
        return PathAvailable(KernelPath::kAvx2) ? KernelPath::kAvx2Loads : KernelPath::kBaseline;
    }
    return ResolveAvx512(requested);
}

// The path a kernel without an AVX-512VL build runs for a requested one:
// kBaseline or kAvx2 (kAvx512 and kAvx2Loads run the AVX2 kernels).
inline KernelPath Resolve(KernelPath requested) {
    const KernelPath path = ResolveAvx512(requested);
    return path == KernelPath::kAvx512 ? KernelPath::kAvx2 : path;
}

}  // namespace detail
}  // namespace zebapi

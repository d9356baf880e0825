// CPU feature checks and the process-wide kernel path choice.
#include "simd/dispatch.h"

#include <cstdlib>
#include <cstring>

namespace zebapi {
namespace detail {

bool CpuHasAvx2Fma() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

bool CpuHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        // CpuHasAvx2Fma is part of the test because Resolve turns kAvx512 into kAvx2 without
        // checking the CPU again.
        return CpuHasAvx2Fma() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    }();
    return has;
#else
    return false;
#endif
}

namespace {

// Only the exact string "1" counts; unset, empty, "0" and "true" all read as no.
bool EnvironmentSays(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

bool Avx2LoadsFaster() {
    // The && keeps the measurement from running on a CPU without AVX2 and FMA.
    static const bool faster = CpuHasAvx2Fma() && MeasureAvx2LoadsFaster();
    return faster;
}

KernelPath ActivePath() {
    static const KernelPath path = [] {
        // Tested first, so it wins over the other two variables.
        if (EnvironmentSays("ZEB_FORCE_BASELINE")) return KernelPath::kBaseline;
        // ZEB_FORCE_AVX2 only skips this return; without AVX2 and FMA the next line still picks
        // the baseline.
        if (CpuHasAvx512() && !EnvironmentSays("ZEB_FORCE_AVX2")) return KernelPath::kAvx512;
        if (!CpuHasAvx2Fma()) return KernelPath::kBaseline;
        const char* lookups = std::getenv("ZEB_AVX2_LOOKUPS");
        // Naming a form here avoids the timing run; any other value falls through to
        // Avx2LoadsFaster.
        if (lookups != nullptr && std::strcmp(lookups, "loads") == 0) return KernelPath::kAvx2Loads;
        if (lookups != nullptr && std::strcmp(lookups, "gathers") == 0) return KernelPath::kAvx2;
        return Avx2LoadsFaster() ? KernelPath::kAvx2Loads : KernelPath::kAvx2;
    }();
    return path;
}

bool PathAvailable(KernelPath path) {
    switch (path) {
        case KernelPath::kBaseline: return true;
        case KernelPath::kAvx2:
        case KernelPath::kAvx2Loads: return CpuHasAvx2Fma();
        case KernelPath::kAvx512: return CpuHasAvx512();
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

}  // namespace detail
}  // namespace zebapi

// CPU feature check and the process-wide kernel path choice.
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

KernelPath ActivePath() {
    static const KernelPath path = [] {
        const char* force = std::getenv("ZEB_FORCE_BASELINE");
        if (force != nullptr && std::strcmp(force, "1") == 0) return KernelPath::kBaseline;
        return CpuHasAvx2Fma() ? KernelPath::kAvx2 : KernelPath::kBaseline;
    }();
    return path;
}

bool PathAvailable(KernelPath path) {
    return path == KernelPath::kBaseline || CpuHasAvx2Fma();
}

}  // namespace detail
}  // namespace zebapi

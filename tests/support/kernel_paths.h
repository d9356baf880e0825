// The kernel paths this CPU can run, for tests, benchmarks and fuzz replays,
// and whether the build carries sanitizers (which makes exhaustive loops
// slow).
#pragma once

#include <vector>

#include "simd/dispatch.h"

namespace zebtest {

using zebapi::detail::KernelPath;

#if defined(ZEB_SANITIZE_BUILD) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Baseline first, then AVX2 (lookups by gathers, then by single loads) and
// AVX-512 where the CPU has them, so that a test covers every dispatch
// target whatever ZEB_FORCE_BASELINE, ZEB_FORCE_AVX2 and the lookup
// measurement say.
inline std::vector<KernelPath> AvailablePaths() {
    std::vector<KernelPath> paths{KernelPath::kBaseline};
    for (KernelPath p : {KernelPath::kAvx2, KernelPath::kAvx2Loads, KernelPath::kAvx512})
        if (zebapi::detail::PathAvailable(p)) paths.push_back(p);
    return paths;
}

inline const char* PathName(KernelPath p) {
    switch (p) {
        case KernelPath::kAvx2: return "avx2";
        case KernelPath::kAvx2Loads: return "avx2loads";
        case KernelPath::kAvx512: return "avx512";
        default: return "baseline";
    }
}

}  // namespace zebtest

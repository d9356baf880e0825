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

// Baseline first, then AVX2 when the CPU has it, so that a test covers every
// dispatch target whatever ZEB_FORCE_BASELINE says.
inline std::vector<KernelPath> AvailablePaths() {
    std::vector<KernelPath> paths{KernelPath::kBaseline};
    if (zebapi::detail::PathAvailable(KernelPath::kAvx2)) paths.push_back(KernelPath::kAvx2);
    return paths;
}

inline const char* PathName(KernelPath p) { return p == KernelPath::kAvx2 ? "avx2" : "baseline"; }

}  // namespace zebtest

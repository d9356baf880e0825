// The process-wide kernel path follows the CPU, ZEB_FORCE_BASELINE and
// ZEB_FORCE_AVX2, and a requested path falls back to the best one available
// below it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "simd/dispatch.h"
#include "support/kernel_paths.h"

namespace zebapi {
namespace detail {
namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

TEST(Dispatch, ActivePathFollowsCpuAndEnvironment) {
    KernelPath want = KernelPath::kBaseline;
    if (!Set("ZEB_FORCE_BASELINE")) {
        if (CpuHasAvx512() && !Set("ZEB_FORCE_AVX2")) want = KernelPath::kAvx512;
        else if (CpuHasAvx2Fma()) want = KernelPath::kAvx2;
    }
    EXPECT_EQ(ActivePath(), want);
    EXPECT_TRUE(PathAvailable(KernelPath::kBaseline));
    EXPECT_EQ(PathAvailable(KernelPath::kAvx2), CpuHasAvx2Fma());
    EXPECT_EQ(PathAvailable(KernelPath::kAvx512), CpuHasAvx512());
    if (CpuHasAvx512()) {
        EXPECT_TRUE(CpuHasAvx2Fma());
    }
    std::printf("kernel path: %s\n", zebtest::PathName(ActivePath()));
}

TEST(Dispatch, RequestsFallBackToTheBestPathBelow) {
    const KernelPath avx2 = CpuHasAvx2Fma() ? KernelPath::kAvx2 : KernelPath::kBaseline;
    const KernelPath avx512 = CpuHasAvx512() ? KernelPath::kAvx512 : avx2;
    EXPECT_EQ(ResolveAvx512(KernelPath::kBaseline), KernelPath::kBaseline);
    EXPECT_EQ(ResolveAvx512(KernelPath::kAvx2), avx2);
    EXPECT_EQ(ResolveAvx512(KernelPath::kAvx512), avx512);
    // Kernels without an AVX-512 build run their AVX2 one on that path.
    EXPECT_EQ(Resolve(KernelPath::kBaseline), KernelPath::kBaseline);
    EXPECT_EQ(Resolve(KernelPath::kAvx2), avx2);
    EXPECT_EQ(Resolve(KernelPath::kAvx512), avx2);
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

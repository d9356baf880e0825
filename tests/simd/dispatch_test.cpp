// The process-wide kernel path follows the CPU, ZEB_FORCE_BASELINE,
// ZEB_FORCE_AVX2, ZEB_AVX2_LOOKUPS and the lookup measurement, and a
// requested path falls back to the best one available below it.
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

bool Says(const char* name, const char* text) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, text) == 0;
}

TEST(Dispatch, ActivePathFollowsCpuAndEnvironment) {
    KernelPath want = KernelPath::kBaseline;
    if (!Set("ZEB_FORCE_BASELINE")) {
        if (CpuHasAvx512() && !Set("ZEB_FORCE_AVX2")) {
            want = KernelPath::kAvx512;
        } else if (CpuHasAvx2Fma()) {
            const bool loads = Says("ZEB_AVX2_LOOKUPS", "loads") ||
                               (!Says("ZEB_AVX2_LOOKUPS", "gathers") && Avx2LoadsFaster());
            want = loads ? KernelPath::kAvx2Loads : KernelPath::kAvx2;
        }
    }
    EXPECT_EQ(ActivePath(), want);
    EXPECT_TRUE(PathAvailable(KernelPath::kBaseline));
    EXPECT_EQ(PathAvailable(KernelPath::kAvx2), CpuHasAvx2Fma());
    EXPECT_EQ(PathAvailable(KernelPath::kAvx2Loads), CpuHasAvx2Fma());
    EXPECT_EQ(PathAvailable(KernelPath::kAvx512), CpuHasAvx512());
    if (!CpuHasAvx2Fma()) {
        EXPECT_FALSE(Avx2LoadsFaster());
    }
    // The measurement is made once: a second call cannot change the choice.
    EXPECT_EQ(Avx2LoadsFaster(), Avx2LoadsFaster());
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
    // Kernels without a form that avoids gathers run their AVX2 body on
    // kAvx2Loads (a switch over the resolved path must never meet it);
    // those with one keep it.
    EXPECT_EQ(ResolveAvx512(KernelPath::kAvx2Loads), avx2);
    EXPECT_EQ(ResolveWithLoads(KernelPath::kAvx2Loads),
              CpuHasAvx2Fma() ? KernelPath::kAvx2Loads : KernelPath::kBaseline);
    for (KernelPath p : {KernelPath::kBaseline, KernelPath::kAvx2, KernelPath::kAvx512}) {
        EXPECT_EQ(ResolveWithLoads(p), ResolveAvx512(p));
    }
    // Kernels without an AVX-512 build run their AVX2 one on those paths.
    EXPECT_EQ(Resolve(KernelPath::kBaseline), KernelPath::kBaseline);
    EXPECT_EQ(Resolve(KernelPath::kAvx2), avx2);
    EXPECT_EQ(Resolve(KernelPath::kAvx512), avx2);
    EXPECT_EQ(Resolve(KernelPath::kAvx2Loads), avx2);
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

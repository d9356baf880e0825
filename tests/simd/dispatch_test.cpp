// The process-wide kernel path follows the CPU and ZEB_FORCE_BASELINE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {
namespace {

TEST(Dispatch, ActivePathFollowsCpuAndEnvironment) {
    const char* force = std::getenv("ZEB_FORCE_BASELINE");
    const bool forced = force != nullptr && std::strcmp(force, "1") == 0;
    const KernelPath want = !forced && CpuHasAvx2Fma() ? KernelPath::kAvx2 : KernelPath::kBaseline;
    EXPECT_EQ(ActivePath(), want);
    EXPECT_TRUE(PathAvailable(KernelPath::kBaseline));
    EXPECT_EQ(PathAvailable(KernelPath::kAvx2), CpuHasAvx2Fma());
    EXPECT_EQ(Resolve(KernelPath::kAvx2), CpuHasAvx2Fma() ? KernelPath::kAvx2 : KernelPath::kBaseline);
    std::printf("kernel path: %s%s\n", ActivePath() == KernelPath::kAvx2 ? "avx2" : "baseline",
                forced ? " (forced)" : "");
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

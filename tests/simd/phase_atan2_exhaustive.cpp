// Every argument pair the depth rows can give their arctangent, through the
// rows' vector operations on each path this CPU has, against the scalar
// reference, bit for bit: the check behind the float quotient of those
// operations (PhaseQuotientTies).
//
// The rows' arguments are (a - b) - (c - d) of four 16-bit samples, or
// their halves: integers y, x with |y|, |x| <= 131070. The rows with y >= 0
// are run. The others follow: both forms take |y| and give the sign of y to
// the result as the last step, so atan2(-y, x) is the negated atan2(y, x)
// in each; and halving both arguments scales every sum, product and
// remainder of both forms by an exact power of two and leaves the quotients
// as they are.
//
// 3.4 x 10^10 pairs, about 4 ns each for the scalar reference: a few
// minutes of CPU, spread over the cores this process may use. Not built
// with sanitizers.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simd/atan2_kernel.h"
#include "support/atan2_batch.h"
#include "support/kernel_paths.h"

namespace {

using zebapi::detail::KernelPath;

constexpr int kMaxArg = 131070;

unsigned AllowedCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

TEST(PhaseAtan2Exhaustive, EveryPairOfTheRowsDomainMatchesTheReference) {
    // One vector form per operations type: kAvx2Loads shares the AVX2
    // operations' quotient.
    std::vector<KernelPath> paths;
    for (KernelPath p : zebtest::AvailablePaths())
        if (p == KernelPath::kAvx2 || p == KernelPath::kAvx512) paths.push_back(p);
    if (paths.empty()) GTEST_SKIP() << "no vector path on this CPU";

    const int width = 2 * kMaxArg + 1;
    std::vector<float> xs(width);
    for (int k = 0; k < width; ++k) xs[k] = static_cast<float>(k - kMaxArg);

    std::atomic<int> nextRow{0};
    std::atomic<long long> mismatches{0};
    std::mutex reportLock;
    std::string report;
    auto work = [&] {
        std::vector<float> ys(width), ref(width), got(width);
        for (;;) {
            const int y = nextRow.fetch_add(1);
            if (y > kMaxArg) return;
            for (int k = 0; k < width; ++k) {
                ys[k] = static_cast<float>(y);
                ref[k] = zebapi::detail::Atan2(ys[k], xs[k]);
            }
            for (KernelPath p : paths) {
                zebtest::PhaseAtan2Batch(ys.data(), xs.data(), got.data(), width, p);
                if (std::memcmp(got.data(), ref.data(), sizeof(float) * width) == 0) continue;
                for (int k = 0; k < width; ++k) {
                    if (std::memcmp(&got[k], &ref[k], sizeof(float)) == 0) continue;
                    if (mismatches.fetch_add(1) < 10) {
                        char line[160];
                        std::snprintf(line, sizeof line, "%s: atan2(%d, %d) = %.9g, reference %.9g\n",
                                      zebtest::PathName(p), y, k - kMaxArg, got[k], ref[k]);
                        std::lock_guard<std::mutex> lock(reportLock);
                        report += line;
                    }
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < AllowedCores(); ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0) << report;
    std::printf("%lld pairs on %zu vector form(s), %u threads: %lld differ\n",
                static_cast<long long>(kMaxArg + 1) * width, paths.size(), AllowedCores(), mismatches.load());
}

}  // namespace

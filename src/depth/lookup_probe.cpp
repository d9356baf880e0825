// The one-time measurement behind Avx2LoadsFaster: the AVX2 tag-mode row
// kernel, the largest user of table lookups, timed with its lookups by
// gathers and by single loads on a small synthetic frame. Timing the kernel
// rather than the lookups alone matters: on Zen 5 eight single loads take
// less than half the time of a gather in a loop of lookups, yet the row is
// 3% slower with them, since their inserts compete with the row's arithmetic
// for the vector ports while a gather runs beside it.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "depth/dual_freq.h"
#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

namespace {

// A 256 x 8 frame of an 80 + 100 MHz camera (ranges 1874 and 1499 mm,
// common range 7495 mm) with a non-zero wiggling table and scattered
// unclipped samples, so that every lane runs every stage. In static storage:
// the measurement runs inside the first kernel call and must not allocate
// there; it runs once per process (Avx2LoadsFaster's static initialiser,
// which C++ runs on one thread only), so nothing else touches the buffers.
constexpr int kWidth = 256, kHeight = 8;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
unsigned short gRaw[16 * kPixels];
unsigned short gDepth[kPixels];
float gFppn[kPixels];
float gRayCos[kPixels];
float gWiggling[kWigglingTableSize];
float gWigglingPairs[2 * kWigglingTableSize];

TagFrame ProbeFrame() {
    std::uint32_t state = 12345u;
    for (unsigned short& s : gRaw) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<unsigned short>(state >> 23);  // 0 .. 511
    }
    for (std::size_t p = 0; p < kPixels; ++p) {
        gFppn[p] = 3.0f;
        gRayCos[p] = 0.97f;
    }
    for (int k = 0; k < kWigglingTableSize; ++k) gWiggling[k] = static_cast<float>((k * 37) % 23 - 11);
    BuildWigglingPairs(gWiggling, gWigglingPairs);
    const double kTwoPi = 6.283185307179586;
    TagFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.fr1 = {1499.0f, 10.0f, static_cast<float>(1499 / kTwoPi), gWiggling};
    f.fr2 = {1874.0f, 20.0f, static_cast<float>(1874 / kTwoPi), gWiggling};
    f.wigScale = 0.02f;
    f.threshold = 0.0f;
    f.uw = UnwrapConstants(100000000, 80000000, 1499, 1874);
    f.fppn1 = gFppn;
    f.fppn2 = gFppn;
    f.rayCos = gRayCos;
    f.tablePixels = static_cast<long long>(kPixels);
    f.wigglingInRange = TagWigglingInRange(f.fr1, f.wigScale) && TagWigglingInRange(f.fr2, f.wigScale);
    f.wigPairs1 = gWigglingPairs;
    f.wigPairs2 = gWigglingPairs;
    return f;
}

using Row = int (*)(const TagFrame&, float, const TagRow&, int, int, LastDistances&);

void RunRows(const TagFrame& f, Row row) {
    LastDistances last;
    for (int y = 2; y < kHeight; ++y) {
        row(f, 0.0f, TagRowOf(f, gRaw, gDepth, static_cast<std::size_t>(y)), 0, kWidth, last);
    }
}

}  // namespace

bool MeasureAvx2LoadsFaster() {
    const TagFrame frame = ProbeFrame();
    using Clock = std::chrono::steady_clock;
    constexpr int kRuns = 9;
    Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
    for (int run = 0; run < kRuns; ++run) {
        for (int form = 0; form < 2; ++form) {
            const auto start = Clock::now();
            RunRows(frame, form == 0 ? TagRowAvx2 : TagRowAvx2Loads);
            const auto elapsed = Clock::now() - start;
            if (elapsed < best[form]) best[form] = elapsed;
        }
    }
    // The loads only where they are clearly faster, so that a core on which
    // the two forms are close does not switch between them from one process
    // to the next on timing noise.
    return best[1] * 10 < best[0] * 9;
}

}  // namespace detail
}  // namespace zebapi

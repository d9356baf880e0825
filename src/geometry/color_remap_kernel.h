// The run form of a nearest-neighbour remap table as the AVX2 copy loop
// reads it: plain arrays only, so that the AVX2 object shares no inline code
// with the baseline build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zebapi {
namespace detail {

// Along a destination row, neighbouring pixels whose sources are neighbours
// on one source row form a run that is one block copy of converted pixels;
// pixels outside the source form runs of zeros.
struct RemapRun {
    std::uint16_t length;  // destination pixels
    std::uint16_t srcX;
    std::uint16_t srcY;    // kRunOutside for a run of zeros
};
constexpr std::uint16_t kRunOutside = 0xFFFF;

struct RemapPlanView {
    int width;
    int height;
    int windowRows;                  // converted source rows kept at a time (even, > 0)
    const std::uint32_t* rowStart;   // runs of row r: [rowStart[r], rowStart[r + 1])
    const int* rowNeeds;             // highest source row row r samples, -1 for none
    const RemapRun* runs;
};

// Bytes after each window row, so that block copies may read past a run.
constexpr std::size_t kRemapWindowSlack = 64;
inline constexpr std::size_t RemapWindowStride(int width) {
    return 3 * static_cast<std::size_t>(width) + kRemapWindowSlack;
}

// Converts each needed source row once, in pairs, into `window` (windowRows
// rows of RemapWindowStride(width) bytes, slack zeroed) and copies the runs
// out of it into dst (width x height x 3). Even sizes, width >= 16.
void RemapNv12ThroughPlanAvx2(const RemapPlanView& plan, const std::uint8_t* nv12, std::uint8_t* window,
                              std::uint8_t* dst);

}  // namespace detail
}  // namespace zebapi

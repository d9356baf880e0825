// The labels of the false-colour legend: where the ticks go and how many
// digits their labels need.
#pragma once

#include <string>
#include <vector>

namespace zebrecon {

struct LegendTick {
    int mm;             // distance of the tick
    std::string label;  // "3.5 m", "3.001 m"
};

// Both ends of [minMm, maxMm] (minMm < maxMm) and at most about eight ticks
// between them, at a round step (1, 2 or 5 times a power of ten, in mm) and
// not crowding the ends. Every label has the same number of decimals, as
// many as the ends and the step need to be shown exactly (1 to 3), so that
// no two ticks read alike.
std::vector<LegendTick> LegendTicks(int minMm, int maxMm);

}  // namespace zebrecon

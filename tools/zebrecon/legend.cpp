// Ticks and labels of the false-colour legend.
#include "legend.h"

#include <algorithm>
#include <cstdio>

namespace zebrecon {
namespace {

constexpr int kMaxInteriorTicks = 8;

// Decimals of `mm` written in metres without loss: 0 to 3.
int DecimalsOf(long long mm) {
    if (mm % 1000 == 0) return 0;
    if (mm % 100 == 0) return 1;
    if (mm % 10 == 0) return 2;
    return 3;
}

std::string Label(int mm, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f m", decimals, mm / 1000.0);
    return text;
}

}  // namespace

std::vector<LegendTick> LegendTicks(int minMm, int maxMm) {
    const long long span = static_cast<long long>(maxMm) - minMm;
    long long step = 1;
    for (long long decade = 1; span / step > kMaxInteriorTicks; decade *= 10) {
        for (long long factor : {1, 2, 5}) {
            step = factor * decade;
            if (span / step <= kMaxInteriorTicks) break;
        }
    }
    std::vector<int> marks = {minMm};
    for (long long mm = (static_cast<long long>(minMm) / step + 1) * step; mm < maxMm; mm += step) {
        // Ticks closer to an end than 0.3 steps would overprint its label.
        if (10 * (mm - minMm) > 3 * step && 10 * (maxMm - mm) > 3 * step) marks.push_back(static_cast<int>(mm));
    }
    marks.push_back(maxMm);
    int decimals = std::max({1, DecimalsOf(minMm), DecimalsOf(maxMm)});
    if (marks.size() > 2) decimals = std::max(decimals, DecimalsOf(step));
    std::vector<LegendTick> ticks;
    for (int mm : marks) ticks.push_back({mm, Label(mm, decimals)});
    return ticks;
}

}  // namespace zebrecon

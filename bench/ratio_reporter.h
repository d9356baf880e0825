// Console output of a benchmark run plus the median CPU time of each
// benchmark, keyed by its name and arguments ("BM_X" or "BM_X/640/480"), so a
// benchmark's main() can print ratios measured within one run.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_machine.h"

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            std::string key = run.run_name.function_name;
            if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
            if (aggregate || medians_.count(key) == 0) medians_[key] = run.GetAdjustedCPUTime();
        }
    }
    // Median CPU time of the named benchmark, 0 when it did not run.
    double Time(const std::string& name) const {
        auto it = medians_.find(name);
        return it == medians_.end() ? 0.0 : it->second;
    }

    // One line per operation that ran with its floor: both medians and the
    // operation's multiple of its floor.
    struct FloorPair {
        const char* op;
        const char* floor;
        const char* label;
    };
    void PrintFloorRatios(std::initializer_list<FloorPair> pairs) const {
        for (const FloorPair& f : pairs) {
            const double op = Time(f.op);
            const double floor = Time(f.floor);
            if (op > 0.0 && floor > 0.0) {
                std::printf("  %-26s %9.1f us, floor %9.1f us: %.2fx its floor (target <= 2x)\n", f.label, op,
                            floor, op / floor);
            }
        }
    }

private:
    std::map<std::string, double> medians_;
};

// A benchmark main(): reports the machine, runs the benchmarks through a
// RatioReporter, then lets `print` show the ratios of their medians.
template <class Print>
int RunWithRatios(int argc, char** argv, Print print) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zebbench::ReportMachine();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios of medians (same run):\n");
    print(reporter);
    benchmark::Shutdown();
    return 0;
}

// Console output of a benchmark run plus the median CPU time of each
// benchmark, keyed by its name and arguments ("BM_X" or "BM_X/640/480"), so a
// benchmark's main() can print ratios measured within one run.
#pragma once

#include <benchmark/benchmark.h>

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

private:
    std::map<std::string, double> medians_;
};

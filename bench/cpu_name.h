// The CPU a benchmark ran on, for its printed figures: the model name and
// family/model from /proc/cpuinfo.
#pragma once

#include <fstream>
#include <string>

inline std::string CpuName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, name, family, model;
    const auto value = [](const std::string& l) { return l.substr(l.find(':') + 2); };
    while (std::getline(in, line)) {
        if (name.empty() && line.rfind("model name", 0) == 0) name = value(line);
        else if (family.empty() && line.rfind("cpu family", 0) == 0) family = value(line);
        else if (model.empty() && line.rfind("model\t", 0) == 0) model = value(line);
    }
    return name + " (family " + family + " model " + model + ")";
}

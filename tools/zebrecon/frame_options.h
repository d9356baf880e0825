// The command-line options shared by the subcommands that process recorded
// raw frames (depth, cloud, register, colorize).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace zebrecon {

struct FrameOptions {
    std::string input;      // a raw file or a directory of *.raw files
    std::string outDir = ".";
    std::string calibPath;  // calibration YAML; the built-in defaults when empty
    std::string stream;     // overrides the sidecar
    std::string device;
    std::string flip;
    bool noFilter = false;  // switch the depth post-filter off
};

// Registers the options of FrameOptions on a subcommand.
void AddFrameOptions(CLI::App& command, FrameOptions& options);

}  // namespace zebrecon

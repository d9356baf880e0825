// The command-line options shared by the subcommands that process recorded
// raw frames (depth, cloud, register, colorize).
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace zebrecon {

struct FrameOptions {
    std::vector<std::string> inputs;  // raw files, directories of *.raw files, glob patterns
    std::string outDir = ".";
    std::string calibPath;  // calibration YAML; calib.yaml beside the frames, else the built-in defaults
    std::string stream;     // overrides the sidecar
    std::string device;
    std::string flip;
    bool noFilter = false;  // switch the depth post-filter off
    std::string frames;     // FIRST:LAST[:STEP] over the listed frames; all when empty
    bool keepGoing = false;     // process the good frames, report the bad ones at the end
    bool skipExisting = false;  // leave out frames whose outputs all exist
    bool quiet = false;
    int verbose = 0;
    bool json = false;  // a machine-readable summary on standard output
    int jobs = 0;       // worker processes; 0: one per available core
};

// Registers the options of FrameOptions on a subcommand.
void AddFrameOptions(CLI::App& command, FrameOptions& options);

// The exit statuses, for the --help texts.
extern const char* const kExitStatusHelp;

// Refuses an output directory the tool cannot use: empty, or "-" (which
// would otherwise become a directory named "-"). `flag` names the option.
void CheckOutputDirectory(const std::string& dir, const std::string& flag);

}  // namespace zebrecon

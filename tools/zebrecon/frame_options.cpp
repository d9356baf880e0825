// The command-line options shared by the recorded-frame subcommands.
#include "frame_options.h"

#include "tool_error.h"

namespace zebrecon {

// Binds the shared command-line options to a FrameOptions object and holds the help text on exit
// statuses that closes each command's help. CLI11 fills the fields while it parses, after
// AddFrameOptions has returned. Apart from the range of --jobs the values are stored as typed, so
// text such as the frame range or the output directory has to be checked by the code that uses it.
const char* const kExitStatusHelp =
    "Exit status: 0 done; 1 bad input or output (nothing was processed, or the first failing frame "
    "stopped the run); 2 some frames failed under --keep-going (each is listed); 130 or 143 stopped by "
    "SIGINT (Ctrl-C) or SIGTERM, after the frames in progress were finished.";

// CLI11 keeps references to the fields, so options must stay alive and in place until parsing is
// over.
void AddFrameOptions(CLI::App& command, FrameOptions& options) {
    command.add_option("inputs", options.inputs,
                       "Raw frame files, directories of *.raw frame files, or glob patterns ('rec/frame_00*.raw')")
        ->required();
    // capture_default_str() reads outDir at this moment for the help text, so a different default
    // has to be set before this call.
    command.add_option("-o,--out", options.outDir, "Directory for the results (created if missing)")
        ->capture_default_str();
    command.add_option("-c,--calib", options.calibPath,
                       "Calibration file (YAML, see 'zebrecon calib'); default: calib.yaml beside the frames, "
                       "else the built-in defaults");
    command.add_option("-s,--stream", options.stream,
                       "Stream of the frames: dual (80/100 MHz, four planes) or single (40 MHz, one "
                       "plane); default: from the sidecar <frame>.raw.yaml or stream.yaml");
    command.add_option("-d,--device", options.device, "Camera model: generic, model1, model4 (default: "
                                                      "sidecar, calibration file, else generic)");
    command.add_option("--flip", options.flip, "Orientation of the raw frames: none, vertical, horizontal, both");
    command.add_flag("--no-filter", options.noFilter, "Switch off the depth post-filter (3x3 median, edge filter)");
    command.add_option("--frames", options.frames,
                       "Frames to process, FIRST:LAST[:STEP], positions from 0 in the listed order, LAST "
                       "included; '10:' to the end, '5' one frame");
    command.add_flag("-k,--keep-going", options.keepGoing,
                     "Process every good frame and list the bad ones at the end (exit status 2)");
    command.add_flag("--skip-existing", options.skipExisting,
                     "Leave out frames whose outputs all exist already (resume an interrupted run)");
    // 0 is allowed because it stands for one worker per available core; the frame loop later
    // lowers the number to the count of frames to do.
    command.add_option("-j,--jobs", options.jobs, "Worker processes (default: one per available core)")
        ->check(CLI::Range(0, 256));
    command.add_flag("-q,--quiet", options.quiet, "Print only warnings and errors");
    // The field is an int, so CLI11 counts repetitions: -vv stores 2. The frame loop only tests
    // for more than 0.
    command.add_flag("-v,--verbose", options.verbose, "Print each frame's settings and time as well");
    command.add_flag("--json", options.json,
                     "Print a JSON summary on standard output instead of the text: frames done and failed "
                     "with reasons, each frame's share of valid depth, timings");
    command.footer(kExitStatusHelp);
}

void CheckOutputDirectory(const std::string& dir, const std::string& flag) {
    if (dir.empty()) throw ToolError(flag + ": the output directory is empty; give a directory name");
    // Only the exact text "-" is refused, so "./-" passes.
    if (dir == "-")
        throw ToolError(flag + " -: this command writes files, not standard output; give a directory "
                               "(use ./- for a directory named '-')");
}

}  // namespace zebrecon

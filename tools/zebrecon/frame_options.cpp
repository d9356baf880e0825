// The command-line options shared by the recorded-frame subcommands.
#include "frame_options.h"

namespace zebrecon {

void AddFrameOptions(CLI::App& command, FrameOptions& options) {
    command.add_option("input", options.input, "A raw frame file, or a directory of *.raw frame files")
        ->required();
    command.add_option("-o,--out", options.outDir, "Directory for the results (created if missing)")
        ->capture_default_str();
    command.add_option("-c,--calib", options.calibPath,
                       "Calibration file (YAML, see 'zebrecon calib'); default: the built-in defaults");
    command.add_option("-s,--stream", options.stream,
                       "Stream of the frames: dual (80/100 MHz, four planes) or single (40 MHz, one "
                       "plane); default: from the sidecar <frame>.raw.yaml or stream.yaml");
    command.add_option("-d,--device", options.device, "Camera model: generic, model1, model4 (default: "
                                                      "sidecar, calibration file, else generic)");
    command.add_option("--flip", options.flip, "Orientation of the raw frames: none, vertical, horizontal, both");
    command.add_flag("--no-filter", options.noFilter, "Switch off the depth post-filter (3x3 median, edge filter)");
}

}  // namespace zebrecon

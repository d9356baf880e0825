// zebrecon calib: writes calibration templates (the library's built-in
// defaults for a camera model and stream, or the demo camera) and checks
// calibration files.
#include <cstdio>
#include <memory>

#include "calib_yaml.h"
#include "zebreconstruction/io/calibration_file.h"
#include "commands.h"
#include "demo_calibration.h"
#include "frames.h"
#include "tool_io.h"

namespace zebrecon {
namespace {

// --default, --demo and --check choose the mode. The stream and device names stay plain text until
// the callback parses them, and only --default uses them.
struct CalibOptions {
    bool defaults = false;
    bool demo = false;
    std::string check;
    std::string stream = "dual";
    std::string device = "generic";
    std::string out = "calibration.yaml";
    bool strict = false;  // warnings of --check count as errors
};

// Shared by --default and --demo. With "-" the YAML is all that reaches standard output, without
// the "wrote" line, so it can be piped straight into a file or another program.
void Emit(const CalibOptions& options, const CalibrationSet& set) {
    if (options.out == "-") {
        const std::string text = CalibrationToYaml(set);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    if (options.out.empty()) throw ToolError("--out: the output file name is empty; give a file name or - for standard output");
    WriteCalibrationFile(options.out, set);
    std::printf("wrote %s\n", options.out.c_str());
}

}  // namespace

void AddCalibCommand(CLI::App& app) {
    // The callback runs while the command line is parsed, after this function has returned. The
    // options are bound to these fields by reference, and the captured shared_ptr keeps them alive
    // until then.
    auto options = std::make_shared<CalibOptions>();
    CLI::App* command = app.add_subcommand(
        "calib", "Write a calibration template (YAML with every calibration field) or check a calibration file");
    auto* defaults = command->add_flag("--default", options->defaults,
                                       "Write the library's built-in default calibration for --stream and --device");
    auto* demo = command->add_flag("--demo", options->demo, "Write the calibration of the demo camera");
    auto* check = command->add_option("--check", options->check, "Read a calibration file and report what is wrong");
    // Exclusion works in both directions, so these three pairs cover every combination and at most
    // one mode reaches the callback.
    defaults->excludes(demo)->excludes(check);
    demo->excludes(check);
    command->add_option("-s,--stream", options->stream, "Stream: dual or single")->capture_default_str();
    command->add_option("-d,--device", options->device, "Camera model: generic, model1, model4")
        ->capture_default_str();
    command->add_option("-o,--out", options->out, "Output file, - for standard output")->capture_default_str();
    command->add_flag("--strict", options->strict, "With --check: treat warnings as errors");
    command->callback([options] {
        if (options->defaults) {
            const zebapi::StreamType stream = ParseStream(options->stream, "--stream");
            const zebapi::DeviceType device = ParseDevice(options->device, "--device");
            zebapi::ReconstructionImpl& lib = Library();
            // SetType has to come first: the two calibrations read below are the library's current
            // ones, and this call makes them those of the requested model and stream.
            lib.SetType(device, stream);
            CalibrationSet set;
            set.binned = lib.m_calibBinned;
            set.full = lib.m_calibFull;
            // The set also records which model and stream it was made for.
            set.device = device;
            set.stream = stream;
            Emit(*options, set);
        } else if (options->demo) {
            // The demo camera is fixed, so --stream and --device have no effect here.
            Emit(*options, DemoCalibration());
        } else if (!options->check.empty()) {
            const CalibrationSet set = ReadCalibrationFile(options->check);
            // Every problem by field, then one error line if any makes the file unusable.
            int errors = 0, warnings = 0;
            // Findings are printed as they come and judged only after the loop, so one run shows
            // all the problems of a file. They go to standard error, the verdict on a valid file
            // to standard output.
            for (const zebio::CalibrationFinding& finding : zebio::CheckCalibration(set)) {
                // With one error and two warnings the counts end as 1 and 2; under --strict the
                // same file gives 3 and 0, and each line is labelled "error".
                const bool error =
                    finding.severity == zebio::CalibrationFinding::Severity::kError || options->strict;
                (error ? errors : warnings) += 1;
                std::fprintf(stderr, "zebrecon: %s: %s: %s: %s\n", error ? "error" : "warning",
                             options->check.c_str(), finding.field.c_str(), finding.message.c_str());
            }
            // Warnings alone do not fail the check. The code relies on Fail not returning, or the
            // "valid" line would follow.
            if (errors > 0)
                Fail(options->check, std::to_string(errors) + (errors == 1 ? " problem makes" : " problems make") +
                                         " the calibration unusable");
            // Under --strict this is reached only with no findings at all, so the warning suffix
            // appears only without it. The temporary string behind c_str() lives until the printf
            // call is complete.
            std::printf("%s: valid calibration (full: depth fx %g, colour fx %g; binned: depth fx %g)%s\n",
                        options->check.c_str(), set.full.depthIntrinsics.fx, set.full.colorIntrinsics.fx,
                        set.binned.depthIntrinsics.fx,
                        warnings ? (", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings")).c_str()
                                 : "");
        } else {
            // Also reached when --check is given an empty name.
            throw ToolError("calib: nothing to do: give --default, --demo or --check FILE (see --help)");
        }
    });
}

}  // namespace zebrecon

// zebrecon: command-line front end of libzebreconstruction. Runs the
// built-in demo, simulates raw frames, and turns recorded raw frames into
// depth, IR, point-cloud, registered and false-colour files.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <opencv2/core.hpp>

#include "commands.h"
#include "frame_options.h"
#include "signals.h"
#include "tool_error.h"
#include "zebreconstruction/reconstruction.h"

namespace {

// Prints to stderr and returns 1, so main can leave any handler with `return Error(...)`.
int Error(const std::string& message) {
    std::fprintf(stderr, "zebrecon: error: %s\n", message.c_str());
    return 1;
}

// The filter that accepts everything is needed: without one, CLI11's get_subcommands returns just
// the commands found on the command line, and none are before parsing.
std::string CommandList(const CLI::App& app) {
    std::string names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

// The first word that is not an option must name a command (the top level
// has only --help and --version, which take no value).
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] == '-') continue;
        // Only this first word is judged, as later ones may be values of the command's options. An
        // empty result means the word is known or there is none.
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
            if (command->get_name() == word) return std::string();
        return word;
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string version;
    zebapi::Reconstruction::CreateInstance()->GetAlgorithmVersion(version);
    CLI::App app("zebrecon: depth, IR, point clouds and depth-to-colour registration for the time-of-flight "
                 "camera (algorithm " + version + ")",
                 "zebrecon");
    app.require_subcommand(1);
    app.set_version_flag("--version", "zebrecon " + version);
    app.footer(zebrecon::kExitStatusHelp);
    zebrecon::AddDemoCommand(app);
    zebrecon::AddSimulateCommand(app);
    zebrecon::AddDepthCommand(app);
    zebrecon::AddCloudCommand(app);
    zebrecon::AddRegisterCommand(app);
    zebrecon::AddColorizeCommand(app);
    zebrecon::AddCalibCommand(app);
    zebrecon::RemoveTemporariesOnSignals();

    // Runs after the commands are added, since it looks them up in `app`, and before parsing, so
    // that a mistyped command is answered with the list of valid ones.
    const std::string unknown = UnknownCommand(app, argc, argv);
    if (!unknown.empty())
        return Error("unknown command '" + unknown + "' (the commands are " + CommandList(app) +
                     "; see zebrecon --help)");
    try {
        // CLI11 runs command callbacks inside parse, so their exceptions arrive here too. Handlers
        // go from derived to base: Success and RequiredError are ParseErrors and would otherwise
        // be caught as such.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::RequiredError& e) {
        // RequiredError covers both a missing command and a missing option of a command; no parsed
        // command means the former.
        if (app.get_subcommands().empty())
            return Error("a command is required: one of " + CommandList(app) + " (see zebrecon --help)");
        return Error(std::string(e.what()) + " (see zebrecon " + app.get_subcommands().front()->get_name() +
                     " --help)");
    } catch (const CLI::ParseError& e) {
        const std::string where = app.get_subcommands().empty()
                                      ? std::string("zebrecon --help")
                                      : "zebrecon " + app.get_subcommands().front()->get_name() + " --help";
        return Error(std::string(e.what()) + " (see " + where + ")");
    } catch (const zebrecon::ToolError& e) {
        return Error(e.what());
    } catch (const zebrecon::ExitStatus& e) {
        // Carries just the exit status; nothing is printed here.
        return e.code();
    } catch (const cv::Exception& e) {
        // `err` is the bare description; what() would add OpenCV's source location.
        return Error("OpenCV: " + e.err);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    return 0;
}

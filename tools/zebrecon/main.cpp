// zebrecon: command-line front end of libzebreconstruction. Runs the
// built-in demo, simulates raw frames, and turns recorded raw frames into
// depth, IR, point-cloud, registered and false-colour files.
#include <cstdio>
#include <exception>
#include <string>

#include <opencv2/core.hpp>

#include "commands.h"
#include "signals.h"
#include "tool_error.h"
#include "zebreconstruction/reconstruction.h"

int main(int argc, char** argv) {
    std::string version;
    zebapi::Reconstruction::CreateInstance()->GetAlgorithmVersion(version);
    CLI::App app("zebrecon: depth, IR, point clouds and depth-to-colour registration for the time-of-flight "
                 "camera (algorithm " + version + ")",
                 "zebrecon");
    app.require_subcommand(1);
    app.set_version_flag("--version", "zebrecon " + version);
    zebrecon::AddDemoCommand(app);
    zebrecon::AddSimulateCommand(app);
    zebrecon::AddDepthCommand(app);
    zebrecon::AddCloudCommand(app);
    zebrecon::AddRegisterCommand(app);
    zebrecon::AddColorizeCommand(app);
    zebrecon::AddCalibCommand(app);
    zebrecon::RemoveTemporariesOnSignals();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const zebrecon::ToolError& e) {
        std::fprintf(stderr, "zebrecon: error: %s\n", e.what());
        return 1;
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "zebrecon: error: OpenCV: %s\n", e.err.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zebrecon: error: %s\n", e.what());
        return 1;
    }
    return 0;
}

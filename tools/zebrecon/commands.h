// The subcommands of zebrecon. Each Add* function registers one subcommand
// with its options and --help on the application; its callback does the work
// and reports problems by throwing ToolError.
#pragma once

#include <CLI/CLI.hpp>

namespace zebrecon {

void AddDemoCommand(CLI::App& app);
void AddSimulateCommand(CLI::App& app);
void AddDepthCommand(CLI::App& app);
void AddCloudCommand(CLI::App& app);
void AddRegisterCommand(CLI::App& app);
void AddColorizeCommand(CLI::App& app);
void AddCalibCommand(CLI::App& app);

}  // namespace zebrecon

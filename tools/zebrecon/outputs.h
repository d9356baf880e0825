// Which of its outputs a subcommand writes: --outputs takes a comma-separated
// list of the command's output names.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zebrecon {

// The names in `list` ("depth,ir"); throws ToolError naming `option` for an
// empty list or a name not in `allowed`.
std::set<std::string> ParseOutputs(const std::string& list, const std::vector<std::string>& allowed,
                                   const std::string& option);

}  // namespace zebrecon

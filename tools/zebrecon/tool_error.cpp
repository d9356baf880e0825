// The error type of the zebrecon subcommands.
#include "tool_error.h"

namespace zebrecon {

void Fail(const std::string& file, const std::string& what) { throw ToolError(file, what); }

}  // namespace zebrecon

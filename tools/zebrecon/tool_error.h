// The error type of the zebrecon subcommands: a problem with the user's
// input or output that main() reports as one line and exit status 1. It is
// the file library's error type, so that the library's errors and the
// tool's own read alike.
#pragma once

#include <string>

#include "zebreconstruction/io/error.h"

namespace zebrecon {

// A problem with the user's input or output files. main() prints it as one
// line, "zebrecon: error: <message>", and exits with status 1.
using ToolError = zebio::IoError;

// Throws ToolError("<file>: <what>").
[[noreturn]] void Fail(const std::string& file, const std::string& what);

}  // namespace zebrecon

namespace zebrecon {

// The end of a run that has reported everything itself and only sets the
// exit status (2: some frames failed under --keep-going).
class ExitStatus {
public:
    explicit ExitStatus(int code) : m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

}  // namespace zebrecon

// The error type of the zebrecon subcommands: a problem with the user's
// input or output that main() reports as one line and exit status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace zebrecon {

// A problem with the user's input or output files. main() prints it as one
// line, "zebrecon: error: <message>", and exits with status 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// Runs the built zebrecon as a subprocess, and scratch directories for its
// inputs and outputs.
#pragma once

#include <string>
#include <vector>

namespace zebtest {

struct ToolResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    long maxRssKb = 0;  // peak resident memory of the process itself
};

// Runs zebrecon with the arguments (no shell involved).
ToolResult RunTool(const std::vector<std::string>& args);

// zebrecon started in the background, its output captured in files.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& args);
    ~RunningTool();  // waits for it
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    int pid() const { return m_pid; }
    // Its child processes now (from /proc).
    std::vector<int> Children() const;
    // Waits for it to end.
    ToolResult Wait();

private:
    int m_pid = -1;
    std::string m_dir;
    bool m_waited = false;
};
// Starts zebrecon, sends it `signal` after `delayMs` milliseconds and
// returns how it ended (exit status, or 128 + the signal that ended it).
// `wholeGroup`: the tool runs in a process group of its own and the signal
// goes to the group, as a terminal sends Ctrl-C to every process of the job.
int RunToolAndSignal(const std::vector<std::string>& args, int delayMs, int signal, bool wholeGroup = false);
// The same with standard error on a pseudo-terminal, as in an interactive
// shell; `err` then holds what the terminal showed. exitCode is -1 when the
// machine offers no pseudo-terminal.
ToolResult RunToolOnTerminal(const std::vector<std::string>& args);

// A fresh directory, removed with its contents when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Every entry of a directory (hidden ones included), sorted; empty if the
// directory does not exist.
std::vector<std::string> ListDir(const std::string& dir);

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadText(const std::string& path);

}  // namespace zebtest

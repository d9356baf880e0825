// Subprocess runner and scratch directories for the tool tests.
#include "tool_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zebtest {

namespace {

// The exit status, or 128 + the signal that ended the process.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Both files are truncated or created by the child itself, so the parent holds no descriptors for
// them and only gets the pid back. The caller must reap that pid, which Finish does. A failed fork
// throws.
pid_t Start(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> argv = {ZEBRECON_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // execv wants a null-terminated array of char pointers. They point into the strings of argv,
    // which must not change or go away from here on. Building the array before fork leaves the
    // child nothing to allocate.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        // 127 is what a shell reports for a command it cannot run. A test that sees it should
        // first suspect the setup or the path of the executable. _exit skips the exit handlers and
        // stdio buffers inherited from the test process, which would otherwise run or be flushed
        // twice.
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    return pid;
}

ToolResult Finish(pid_t pid, const std::string& outPath, const std::string& errPath) {
    int status = 0;
    struct rusage usage {};
    // wait4 reaps this one pid and returns its resource usage too, where getrusage for all
    // children would mix in earlier runs. A signal caught by the test process interrupts the call
    // with EINTR, so it is repeated.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ToolResult result;
    result.exitCode = StatusOf(status);
    result.maxRssKb = usage.ru_maxrss;
    // Read only after the process has ended, when everything it wrote itself is in the files.
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) {
    // The directory outlives the whole return expression: Finish has read both files into strings
    // before the destructor deletes them.
    ScratchDir capture;
    const std::string outPath = capture / "stdout", errPath = capture / "stderr";
    return Finish(Start(args, outPath, errPath), outPath, errPath);
}

RunningTool::RunningTool(const std::vector<std::string>& args) {
    // The pid separates test processes running side by side and the counter separates objects
    // within one. In process 4711 the second tool gets zebrecon_run_4711_1.
    static std::atomic<int> counter{0};
    m_dir = (fs::temp_directory_path() /
             ("zebrecon_run_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                .string();
    fs::create_directories(m_dir);
    m_pid = Start(args, m_dir + "/stdout", m_dir + "/stderr");
}

RunningTool::~RunningTool() {
    // The tool may still be writing into the directory, so it is waited for before the removal.
    // Nothing here asks it to stop: the destructor blocks until it ends by itself.
    if (!m_waited) Wait();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(m_dir, ec);
}

std::vector<int> RunningTool::Children() const {
    // The kernel keeps this list per thread. The thread whose id equals the pid is the main one,
    // so these are the children it started. If the file cannot be opened, the first read fails and
    // the result is empty.
    std::ifstream file("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/children");
    std::vector<int> pids;
    int pid = 0;
    while (file >> pid) pids.push_back(pid);
    return pids;
}

ToolResult RunningTool::Wait() {
    // A process can be reaped only once; the flag keeps the destructor from waiting again.
    m_waited = true;
    return Finish(m_pid, m_dir + "/stdout", m_dir + "/stderr");
}

int RunToolAndSignal(const std::vector<std::string>& args, int delayMs, int signal, bool wholeGroup) {
    std::vector<std::string> argv = {ZEBRECON_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leads a new group whose id is its own pid. Without that, a signal to the group
        // would also hit the test process.
        if (wholeGroup) ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // The delay counts from the fork, so it includes the start-up of the tool. If the tool ends
    // sooner it stays a zombie until waitpid below, so its pid cannot pass to another process
    // before the signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (wholeGroup) {
        ::setpgid(pid, pid);  // also here: the child may not have run yet
        ::kill(-pid, signal);
    } else {
        ::kill(pid, signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& args) {
    ScratchDir capture;
    const std::string outPath = capture / "stdout";
    std::vector<std::string> argv = {ZEBRECON_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int master = -1;
    // forkpty makes the terminal the child's standard input, output and error; only output is
    // redirected afterwards.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return ToolResult{};  // exitCode -1: no pseudo-terminal here
    if (pid == 0) {
        // Standard error stays on the terminal; standard output goes to a file.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(127);
        dup2(out, 1);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    ToolResult result;
    char buffer[4096];
    // The terminal is drained before waitpid. Its buffer is small, and a tool blocked on a full
    // one would never exit.
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has closed the terminal
        result.err.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(master);
    // maxRssKb stays 0 here, as waitpid reports no usage.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(outPath);
    return result;
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    m_path = (fs::temp_directory_path() /
              ("zebrecon_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                 .string();
    // An earlier process with the same pid may have left a directory of this name behind.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return names;
    // Only names are returned, without the directory, and subdirectories are not entered. The
    // iterator gives no fixed order, hence the sort.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    text << file.rdbuf();
    return text.str();
}

}  // namespace zebtest

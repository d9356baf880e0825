// Atomic outputs: a hidden temporary file beside the final name, every
// write, sync and close checked, a rename only when the file is complete;
// the temporaries in flight are known to a signal handler, and those that a
// killed process left behind are removed by later runs.
#include "zebreconstruction/io/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <vector>

#include "fail.h"
#include "in_flight.h"

namespace fs = std::filesystem;

namespace zebio {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 18;
// A file name longer than this is shortened in its temporary name, so that
// the temporary stays within NAME_MAX.
constexpr std::size_t kMaxNamePart = 200;

// --- temporaries in flight, for signal handlers ------------------------------
// A fixed table (no allocation, no locks) that a signal handler can walk:
// slot states 0 free, 1 being filled, 2 holding a path.
constexpr int kSlots = 64;
char g_slotPaths[kSlots][PATH_MAX + 1];
std::atomic<int> g_slotState[kSlots];

}  // namespace

int ClaimSlot(const std::string& path) {
    if (path.size() > PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slotState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slotPaths[i], path.c_str(), path.size() + 1);
            g_slotState[i].store(2);
            return i;
        }
    }
    return -1;  // more files in flight than slots: that one is not cleaned on a signal
}

void ReleaseSlot(int slot) {
    if (slot >= 0) g_slotState[slot].store(0);
}

namespace {

std::atomic<unsigned long> g_counter{0};

void WriteAll(int fd, const char* bytes, std::size_t size, const std::string& finalPath) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            FailErrno(finalPath, "cannot write", errno);
        }
        if (wrote == 0) Fail(finalPath, "cannot write: the file system accepted no bytes");
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

}  // namespace

struct AtomicFile::State {
    std::string finalPath;
    std::string tempPath;
    int fd = -1;
    bool sync = false;
    bool committed = false;
    int slot = -1;
    std::vector<char> buffer;
};

std::string TemporaryPathFor(const std::string& finalPath) {
    const fs::path target(finalPath);
    std::string name = target.filename().string();
    if (name.size() > kMaxNamePart) name.resize(kMaxNamePart);
    const std::string temp = "." + name + ".zebtmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_counter.fetch_add(1));
    return (target.parent_path() / temp).string();
}

AtomicFile::AtomicFile(std::string finalPath, bool sync) : m_state(new State) {
    State& s = *m_state;
    s.finalPath = std::move(finalPath);
    s.sync = sync;
    if (s.finalPath.empty()) Fail("", "cannot write a file with an empty name");
    s.tempPath = TemporaryPathFor(s.finalPath);
    s.slot = ClaimSlot(s.tempPath);
    s.fd = ::open(s.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (s.fd < 0) {
        const int error = errno;
        ReleaseSlot(s.slot);
        FailErrno(s.finalPath, "cannot write", error);
    }
    s.buffer.reserve(kBufferBytes);
}

AtomicFile::~AtomicFile() {
    State& s = *m_state;
    if (s.fd >= 0) ::close(s.fd);
    if (!s.committed) ::unlink(s.tempPath.c_str());
    ReleaseSlot(s.slot);
}

const std::string& AtomicFile::path() const noexcept { return m_state->finalPath; }
const std::string& AtomicFile::temporaryPath() const noexcept { return m_state->tempPath; }

void AtomicFile::Write(const void* data, std::size_t size) {
    State& s = *m_state;
    if (s.fd < 0) Fail(s.finalPath, "cannot write: the file is already complete");
    const char* bytes = static_cast<const char*>(data);
    if (s.buffer.size() + size <= kBufferBytes) {
        s.buffer.insert(s.buffer.end(), bytes, bytes + size);
        return;
    }
    WriteAll(s.fd, s.buffer.data(), s.buffer.size(), s.finalPath);
    s.buffer.clear();
    if (size >= kBufferBytes) WriteAll(s.fd, bytes, size, s.finalPath);
    else s.buffer.insert(s.buffer.end(), bytes, bytes + size);
}

void AtomicFile::Commit() {
    State& s = *m_state;
    if (s.fd < 0) Fail(s.finalPath, "cannot write: the file is already complete");
    WriteAll(s.fd, s.buffer.data(), s.buffer.size(), s.finalPath);
    s.buffer.clear();
    if (s.sync && ::fsync(s.fd) != 0) FailErrno(s.finalPath, "cannot write", errno);
    const int fd = s.fd;
    s.fd = -1;
    // A network file system may report a failed write only here.
    if (::close(fd) != 0) FailErrno(s.finalPath, "cannot write", errno);
    if (std::rename(s.tempPath.c_str(), s.finalPath.c_str()) != 0) FailErrno(s.finalPath, "cannot write", errno);
    s.committed = true;
    ReleaseSlot(s.slot);
    s.slot = -1;
    if (s.sync) {
        // The rename itself is durable once the directory is synced.
        const std::string dir = fs::path(s.finalPath).parent_path().string();
        const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            const bool synced = ::fsync(dfd) == 0;
            const int error = errno;
            ::close(dfd);
            if (!synced && error != EINVAL) FailErrno(s.finalPath, "cannot sync its directory", error);
        }
    }
}

void WriteFileAtomic(const std::string& path, const void* data, std::size_t size, bool sync) {
    AtomicFile file(path, sync);
    file.Write(data, size);
    file.Commit();
}

void WriteFileAtomic(const std::string& path, const std::string& bytes, bool sync) {
    WriteFileAtomic(path, bytes.data(), bytes.size(), sync);
}

void RemoveTemporariesInFlight() noexcept {
    for (int i = 0; i < kSlots; ++i)
        if (g_slotState[i].load() == 2) ::unlink(g_slotPaths[i]);
}

std::size_t RemoveStaleTemporaries(const std::string& directory) {
    // This library's temporaries (".<name>.zebtmp-<pid>-<n>", and the
    // "_<n>.ply" that SavePointCloud appends to a base name), and those of
    // the earlier tool (".<name>.tmp<pid>_<n>").
    static const std::regex ours(R"(^\..+\.zebtmp-([0-9]+)-[0-9]+(_[0-9]+\.ply)?$)");
    static const std::regex earlier(R"(^\..+\.tmp([0-9]+)_[0-9]+(_[0-9]+\.ply)?$)");
    std::error_code ec;
    fs::directory_iterator it(directory.empty() ? "." : directory, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') continue;
        std::smatch match;
        if (!std::regex_match(name, match, ours) && !std::regex_match(name, match, earlier)) continue;
        const long long pid = std::strtoll(match[1].str().c_str(), nullptr, 10);
        if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) continue;
        // A live process (even another user's, EPERM) may still be writing it.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
    }
    return removed;
}

void EnsureDirectory(const std::string& directory) {
    if (directory.empty()) Fail("", "cannot create a directory with an empty name");
    std::error_code ec;
    if (fs::is_directory(directory, ec)) return;
    if (fs::exists(fs::symlink_status(directory, ec))) Fail(directory, "exists and is not a directory");
    fs::create_directories(directory, ec);
    if (ec) Fail(directory, "cannot create directory: " + ec.message());
}

bool IsCompleteFile(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void RemoveFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno(path, "cannot remove", errno);
    }
}

void RemoveStaleTemporariesBeside(const std::vector<std::string>& paths) {
    std::set<std::string> directories;
    for (const std::string& path : paths) directories.insert(DirectoryOf(path));
    for (const std::string& directory : directories) RemoveStaleTemporaries(directory);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : (fs::path(directory) / name).string();
}

std::string DirectoryOf(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace zebio

// The library's SavePointCloud made safe for outputs: it writes into a pipe
// under the temporary name it is given, and a reader thread copies every
// byte into an atomic file with every write checked, so that a full disk is
// reported with its reason and never leaves a truncated cloud.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "fail.h"
#include "in_flight.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/point_cloud_files.h"

namespace zebio {
namespace {

// The nine header lines SavePointCloud writes before the vertex lines.
constexpr std::size_t kSpecHeaderLines = 9;
constexpr int kPollMs = 20;

// Removes the pipe when done, and on a signal meanwhile.
struct Unlink {
    std::string path;
    int slot = ClaimSlot(path);
    ~Unlink() {
        ::unlink(path.c_str());
        ReleaseSlot(slot);
    }
};

}  // namespace

void SavePointCloudChecked(zebapi::ReconstructionImpl& library, float* points, const std::string& path) {
    const std::size_t vertices =
        library.m_width > 0 && library.m_height > 0
            ? static_cast<std::size_t>(library.m_width) * static_cast<std::size_t>(library.m_height)
            : 0;
    AtomicFile file(path);
    // SavePointCloud appends "_<running number>.ply" to the base name.
    const std::string base = TemporaryPathFor(path);
    const std::string pipePath = base + "_" + std::to_string(library.m_pointCloudFileIndex) + ".ply";
    if (::mkfifo(pipePath.c_str(), 0600) != 0) FailErrno(path, "cannot write", errno);
    Unlink removePipe{pipePath};
    // Opened before the library opens its end, so that its open never waits.
    const int fd = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) FailErrno(path, "cannot write", errno);

    std::atomic<bool> saved{false};
    std::exception_ptr failure;
    std::size_t newlines = 0;
    char last = '\n';
    std::thread reader([&] {
        char chunk[1 << 16];
        bool drained = false;
        while (!drained) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, kPollMs);
            for (;;) {
                // Read after looking at the flag: once the library has
                // returned, an empty pipe means every byte has been seen.
                const bool returned = saved.load();
                const ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got > 0) {
                    for (ssize_t i = 0; i < got; ++i) newlines += chunk[i] == '\n';
                    last = chunk[got - 1];
                    // After a failed write keep draining, so that the library is never blocked.
                    if (!failure) {
                        try {
                            file.Write(chunk, static_cast<std::size_t>(got));
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    }
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                // No data now (EAGAIN) or no writer (0): done once the library has returned.
                if (returned) drained = got == 0 || errno == EAGAIN;
                break;
            }
        }
    });
    try {
        library.SavePointCloud(points, base);
    } catch (...) {
        saved.store(true);
        reader.join();
        ::close(fd);
        throw;
    }
    saved.store(true);
    reader.join();
    ::close(fd);
    if (failure) std::rethrow_exception(failure);
    if (newlines != kSpecHeaderLines + vertices || last != '\n')
        Fail(path, "cannot write: the point cloud came out incomplete (" + std::to_string(newlines) + " of " +
                       std::to_string(kSpecHeaderLines + vertices) + " lines)");
    file.Commit();
}

}  // namespace zebio

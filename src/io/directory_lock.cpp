// The output-directory lock: flock on a file inside the directory, which
// the holder removes before it lets go of the lock.
#include "zebreconstruction/io/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fail.h"

namespace zebio {
namespace {

std::string OwnerOf(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string owner = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
    while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' ')) owner.pop_back();
    return owner;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& directory, const std::string& program)
    : m_path(directory + "/.zebrecon.lock") {
    // Whoever waited on a file its holder has just removed finds the name
    // gone or taken by a new file, and tries again on the file now under
    // the name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) Fail(directory, std::string("cannot create the lock file: ") + std::strerror(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const std::string owner = OwnerOf(fd);
            ::close(fd);
            if (error == EWOULDBLOCK)
                Fail(directory, "another " + program + (owner.empty() ? std::string() : " (process " + owner + ")") +
                                    " is writing to this directory; wait for it or choose another output directory");
            Fail(directory, std::string("cannot lock: ") + std::strerror(error));
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(m_path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
                // The process id only improves the message of a refused run.
            }
            m_fd = fd;
            return;
        }
        ::close(fd);
    }
    Fail(directory, "cannot lock: the lock file keeps changing");
}

DirectoryLock::~DirectoryLock() {
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

}  // namespace zebio

// Bounded whole-file reads: the limit counts the bytes actually read, not
// the size a file claims, so devices, pipes and growing files are held to it.
#include "zebreconstruction/io/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fail.h"

namespace zebio {

// Loads a file into memory under a byte limit and turns system errors into IoErrors. Data is read
// in chunks until end of file or until one byte too many arrives, which proves the file too large.
// ReadTextFile builds on this, while RegularFileSize only queries the size without opening the
// file.
std::vector<unsigned char> ReadFileBytes(const std::string& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailErrno(path, "cannot read", errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        Fail(path, "cannot read: is a directory");
    }
    std::vector<unsigned char> bytes;
    // Only a saving of reallocations: a size above the limit reserves nothing, and the loop
    // decides what is accepted.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= limit)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char chunk[1 << 16];
    for (;;) {
        // Never ask for more than one byte past the limit.
        const std::uint64_t room = limit + 1 - bytes.size();
        // With a limit of 100 the first request is for 101 bytes; receiving all of them triggers
        // the error below.
        const std::size_t want = room < sizeof chunk ? static_cast<std::size_t>(room) : sizeof chunk;
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            FailErrno(path, "cannot read", error);
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > limit) {
            ::close(fd);
            Fail(path, "cannot read: larger than " + std::to_string(limit) + " bytes, the most such a file may hold");
        }
    }
    ::close(fd);
    return bytes;
}

std::string ReadTextFile(const std::string& path, std::uint64_t limit) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path, limit);
    return std::string(bytes.begin(), bytes.end());
}

std::uint64_t RegularFileSize(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &info) != 0) FailErrno(path, "cannot read", errno);
    if (!S_ISREG(info.st_mode)) Fail(path, "cannot read: not a regular file");
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace zebio

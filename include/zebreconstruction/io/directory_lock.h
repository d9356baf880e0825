// A lock on an output directory, so that two programs never write their
// frames into one directory at the same time.
#pragma once

#include <string>

#include "zebreconstruction/io/export.h"

namespace zebio {

// Holds an exclusive flock on "<dir>/.zebrecon.lock" while it lives; the
// file holds the owner's process id and is removed on release. A lock file
// left by a killed process holds no lock and is taken over.
class ZEBIO_API DirectoryLock {
public:
    // Throws IoError naming the directory when another process holds the
    // lock: "<dir>: another <program> (process <pid>) is writing to this
    // directory; ...", `program` naming whoever else uses the directory.
    explicit DirectoryLock(const std::string& directory, const std::string& program = "program");
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    const std::string& path() const noexcept { return m_path; }  // the lock file

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace zebio

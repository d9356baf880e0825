// A lock on an output directory, so that two zebrecon runs never write
// their frames into one directory at the same time.
#pragma once

#include <string>

namespace zebrecon {

// Holds an exclusive flock on "<dir>/.zebrecon.lock" while it lives; the
// file holds the owner's process id and is removed on release. Throws
// ToolError naming the directory when another process holds the lock.
// A lock file left by a killed process holds no lock and is taken over.
class OutputLock {
public:
    explicit OutputLock(const std::string& dir);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace zebrecon

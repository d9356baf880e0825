// The one exception type of the file library. Every function that touches a
// file reports a problem by throwing IoError; its message starts with the
// file (or the option) it is about: "<path>: <what is wrong>".
#pragma once

#include <stdexcept>
#include <string>

#include "zebreconstruction/io/export.h"

namespace zebio {

class ZEBIO_API IoError : public std::runtime_error {
public:
    // what() is "<path>: <problem>", or just the problem when path is empty.
    IoError(const std::string& path, const std::string& problem);
    // A problem that is about no file (an option, say): what() is `problem`.
    explicit IoError(const std::string& problem) : IoError(std::string(), problem) {}
    ~IoError() override;
    const std::string& path() const noexcept { return m_path; }
    const std::string& problem() const noexcept { return m_problem; }

private:
    std::string m_path;
    std::string m_problem;
};

}  // namespace zebio

// The library's exception type and the helpers that throw it.
#include <cstring>

#include "fail.h"

namespace zebio {

IoError::IoError(const std::string& path, const std::string& problem)
    : std::runtime_error(path.empty() ? problem : path + ": " + problem), m_path(path), m_problem(problem) {}

IoError::~IoError() = default;

void Fail(const std::string& path, const std::string& problem) { throw IoError(path, problem); }

void FailErrno(const std::string& path, const char* action, int error) {
    Fail(path, std::string(action) + ": " + std::strerror(error));
}

}  // namespace zebio

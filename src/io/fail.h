// Internal helpers for reporting: every error of the file library is an
// IoError whose message starts with the file it is about.
#pragma once

#include <string>

#include "zebreconstruction/io/error.h"

namespace zebio {

[[noreturn]] void Fail(const std::string& path, const std::string& problem);
// "cannot write: No space left on device" for errno `error`.
[[noreturn]] void FailErrno(const std::string& path, const char* action, int error);

}  // namespace zebio

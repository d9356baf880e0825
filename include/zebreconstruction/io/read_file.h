// Reading whole files with a size limit that holds for every kind of path:
// regular files, devices (/dev/zero), pipes and files that grow while they
// are read. At most limit + 1 bytes are ever read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zebreconstruction/io/export.h"

namespace zebio {

// Size limit of the small text files (calibrations, sidecars, timestamps).
constexpr std::uint64_t kTextFileLimit = std::uint64_t{16} << 20;

// The whole file; throws IoError("<path>: cannot read: <reason>") when it
// cannot be opened or read, is a directory, or holds more than `limit` bytes.
ZEBIO_API std::vector<unsigned char> ReadFileBytes(const std::string& path, std::uint64_t limit);
ZEBIO_API std::string ReadTextFile(const std::string& path, std::uint64_t limit = kTextFileLimit);

// Size in bytes of a regular file; throws IoError when the path is missing
// or is not a regular file.
ZEBIO_API std::uint64_t RegularFileSize(const std::string& path);

}  // namespace zebio

// Outputs that appear whole or not at all. Every file is written under a
// hidden temporary name beside its final name, every write, flush, sync and
// close is checked, and only a complete file is renamed onto the final name.
// A failure throws IoError naming the final file and the system's reason
// ("out/frame_0001.ply: cannot write: No space left on device") and removes
// the temporary file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zebreconstruction/io/export.h"

namespace zebio {

class ZEBIO_API AtomicFile {
public:
    // Creates the temporary file. With `sync`, Commit() also fsyncs the file
    // before renaming it (and the directory after), so that the output
    // survives a power cut; without it the output is whole for every reader
    // but may be lost if the machine stops before the kernel writes it.
    explicit AtomicFile(std::string finalPath, bool sync = false);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes (buffered).
    void Write(const void* data, std::size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Writes what is buffered, syncs if asked, closes and renames onto the
    // final name. Nothing may be written afterwards.
    void Commit();

    const std::string& path() const noexcept;           // the final name
    const std::string& temporaryPath() const noexcept;  // where the bytes go meanwhile

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The whole file in one call.
ZEBIO_API void WriteFileAtomic(const std::string& path, const void* data, std::size_t size, bool sync = false);
ZEBIO_API void WriteFileAtomic(const std::string& path, const std::string& bytes, bool sync = false);

// The hidden temporary name for `finalPath`: ".<name>.zebtmp-<pid>-<n>" in
// the same directory, unique within the process.
ZEBIO_API std::string TemporaryPathFor(const std::string& finalPath);

// Removes the temporary files in `directory` that a killed process left
// behind: hidden temporaries of this library (and of the earlier tool) whose
// process no longer runs. Returns how many were removed; a directory that
// cannot be listed counts as none.
ZEBIO_API std::size_t RemoveStaleTemporaries(const std::string& directory);

// Unlinks the temporary files currently being written by this process.
// Async-signal-safe: meant for a signal handler that then ends the process.
ZEBIO_API void RemoveTemporariesInFlight() noexcept;

// Creates the directory and its parents; throws IoError when that fails or
// the path exists as something else.
ZEBIO_API void EnsureDirectory(const std::string& directory);

// True when `path` is a regular file (or a link to one) holding at least one
// byte: an output written by this library is whole once it has its name.
ZEBIO_API bool IsCompleteFile(const std::string& path) noexcept;

// Removes the regular files and links among `paths`; a missing path and
// anything else under one of the names (a directory, a device) is left
// alone. Throws IoError naming the first file that cannot be removed.
ZEBIO_API void RemoveFiles(const std::vector<std::string>& paths);

// RemoveStaleTemporaries in each directory that holds one of `paths`.
ZEBIO_API void RemoveStaleTemporariesBeside(const std::vector<std::string>& paths);

// "<directory>/<name>" (just `name` when the directory is empty).
ZEBIO_API std::string JoinPath(const std::string& directory, const std::string& name);
// The directory part of a path ("" for a bare file name).
ZEBIO_API std::string DirectoryOf(const std::string& path);

}  // namespace zebio

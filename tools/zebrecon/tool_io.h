// Shared file helpers of the zebrecon subcommands: raw-frame files (layout
// from the file size, sidecar stream files, listing a directory) and atomic
// output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tool_error.h"
#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

// --- camera and stream names -------------------------------------------------

// "dual" (or 0) and "single" (or 5). Throws ToolError naming `origin` on
// anything else.
zebapi::StreamType ParseStream(const std::string& text, const std::string& origin);
// "generic" (or 0), "model1" (or 1), "model4" (or 4).
zebapi::DeviceType ParseDevice(const std::string& text, const std::string& origin);
// "none", "vertical", "horizontal", "both" (or 0..3).
zebapi::FlipMode ParseFlip(const std::string& text, const std::string& origin);
std::string StreamName(zebapi::StreamType stream);
std::string DeviceName(zebapi::DeviceType device);
std::string FlipName(zebapi::FlipMode flip);

// --- raw frames ----------------------------------------------------------------

// Layout of one recorded raw frame: `planes` planes of 2W x 2H samples for a
// W x H depth image.
struct RawLayout {
    int width = 0;   // depth image width
    int height = 0;  // depth image height
    int planes = 0;  // 1 (single frequency) or 4 (dual-frequency tag mode)
    std::size_t Samples() const;
    std::size_t Bytes() const;
};

// The layouts a stream can deliver: the single-frequency stream one 640 x 480
// plane (320 x 240 depth); the dual-frequency stream four 1280 x 960 planes
// (640 x 480 depth) or, binned, four 640 x 480 planes (320 x 240 depth).
std::vector<RawLayout> LayoutsOf(zebapi::StreamType stream);

// The layout of `stream` whose size is `bytes`; throws ToolError naming
// `path` and the sizes that would have been right.
RawLayout InferLayout(zebapi::StreamType stream, std::uint64_t bytes, const std::string& path);

// How a recorded frame is to be read. Each field is set by a flag, a sidecar
// file or a default, in that order of precedence.
struct StreamSpec {
    std::optional<zebapi::StreamType> stream;
    std::optional<zebapi::DeviceType> device;
    std::optional<zebapi::FlipMode> flip;
};

// "line 12: Missing ':'" from an exception of OpenCV's YAML parser, not
// counting `hiddenLines` lines put in front of the user's text.
std::string YamlErrorText(const cv::Exception& e, int hiddenLines);

// Sidecar of a raw file: "<file>.yaml" if it exists, otherwise "stream.yaml"
// in the file's directory, otherwise none (empty string).
std::string FindSidecar(const std::string& rawPath);
// Reads the keys stream, device and flip (each optional) of a sidecar file.
StreamSpec ReadSidecar(const std::string& path);
// Writes a sidecar file (atomically).
void WriteSidecar(const std::string& path, zebapi::StreamType stream, zebapi::DeviceType device,
                  zebapi::FlipMode flip);

// The raw frames named by `input`: the file itself, or every regular file
// ending in ".raw" in the directory, sorted by name. Throws ToolError when
// the path is missing or the directory holds no frames.
std::vector<std::string> ListRawFrames(const std::string& input);

// The file name without directory and without its last extension.
std::string Stem(const std::string& path);

// --- files -------------------------------------------------------------------------

// Whole file contents; throws ToolError("<path>: cannot read: <reason>"),
// also when the file is larger than `limit` bytes.
std::vector<unsigned char> ReadFileBytes(const std::string& path,
                                         std::uint64_t limit = std::uint64_t{1} << 32);
// Size limit for the small text files (calibrations, sidecars).
constexpr std::uint64_t kTextFileLimit = std::uint64_t{16} << 20;
// Size in bytes; throws ToolError when the file is missing or not a regular file.
std::uint64_t FileSize(const std::string& path);
// Reads exactly layout.Samples() 16-bit host-order samples.
std::vector<std::uint16_t> ReadRawFrame(const std::string& path, const RawLayout& layout);

// Creates the directory and its parents; throws ToolError when that fails
// or the path exists as something else.
void EnsureDirectory(const std::string& dir);

// A temporary name in the same directory as `finalPath`, hidden and unique
// to this process, so that a rename onto the final name is atomic.
std::string TemporaryPathFor(const std::string& finalPath);

// The temporary file of one output. It is removed if it is not committed
// (an error on the way) and also if the process is stopped by SIGINT,
// SIGTERM or SIGHUP meanwhile (see RemoveTemporariesOnSignals), so neither
// a half-written output nor a stray temporary file is left behind.
class TemporaryFile {
public:
    // Under TemporaryPathFor(finalPath), or under `tempPath` when a writer
    // outside the tool chooses part of the name.
    explicit TemporaryFile(std::string finalPath);
    TemporaryFile(std::string finalPath, std::string tempPath);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return m_temp; }
    // Renames the temporary file onto the final name; throws ToolError
    // naming the final path when that fails (the temporary file is removed).
    void Commit();

private:
    std::string m_final;
    std::string m_temp;
    bool m_done = false;
};

// Writes the bytes to a temporary file and renames it onto `path`: readers
// never see a half-written file, and a failed write leaves nothing behind.
void WriteFileAtomic(const std::string& path, const void* data, std::size_t size);
void WriteFileAtomic(const std::string& path, const std::string& text);
// Encodes a PNG in memory and writes it atomically.
void WritePngAtomic(const std::string& path, const cv::Mat& image);

}  // namespace zebrecon

// The file library as the zebrecon subcommands use it: raw frames and their
// sidecars, bounded reads, atomic outputs and pictures all come from
// libzebreconstruction_io; this header only brings its names into the
// tool's namespace and fixes the tool's defaults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tool_error.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/image_files.h"
#include "zebreconstruction/io/read_file.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/stream.h"

namespace zebrecon {

using zebio::DeviceName;
using zebio::FindSidecar;
using zebio::FlipName;
using zebio::InferLayout;
using zebio::kTextFileLimit;
using zebio::LayoutsOf;
using zebio::ParseDevice;
using zebio::ParseFlip;
using zebio::ParseStream;
using zebio::RawLayout;
using zebio::ReadSidecar;
using zebio::StreamName;
using zebio::StreamSpec;
using zebio::TemporaryPathFor;
using zebio::WriteFileAtomic;
using zebio::WriteSidecar;

// The raw frames named by `input` (a file, or the *.raw files of a
// directory in name order); entries named like frames that are none are
// reported as warnings.
inline std::vector<std::string> ListRawFrames(const std::string& input) {
    std::vector<std::string> skipped;
    std::vector<std::string> frames = zebio::ListRawFrames(input, &skipped);
    for (const std::string& why : skipped) std::fprintf(stderr, "zebrecon: warning: %s (skipped)\n", why.c_str());
    return frames;
}

// The file name without directory and without its last extension.
inline std::string Stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Whole file contents, at most `limit` bytes.
inline std::vector<unsigned char> ReadFileBytes(const std::string& path,
                                                std::uint64_t limit = std::uint64_t{1} << 32) {
    return zebio::ReadFileBytes(path, limit);
}

inline std::uint64_t FileSize(const std::string& path) { return zebio::RegularFileSize(path); }

inline std::vector<std::uint16_t> ReadRawFrame(const std::string& path, const RawLayout& layout) {
    std::vector<std::uint16_t> samples;
    zebio::ReadRawFrame(path, layout, samples);
    return samples;
}

// Creates the output directory and removes the temporary files that killed
// runs left in it.
inline void EnsureDirectory(const std::string& dir) {
    zebio::EnsureDirectory(dir);
    zebio::RemoveStaleTemporaries(dir);
}

// A 16-bit image as 16-bit PNG, an 8-bit picture as PNG.
inline void WritePngAtomic(const std::string& path, const cv::Mat& image) {
    if (image.depth() == CV_16U) zebio::WriteImage(path, image, zebio::ImageFormat::kPng);
    else zebio::WritePicture(path, image);
}

}  // namespace zebrecon

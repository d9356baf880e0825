// The file library as the zebrecon subcommands use it: raw frames and their
// sidecars, atomic outputs and pictures all come from
// libzebreconstruction_io; this header only brings its names into the
// tool's namespace and fixes the tool's defaults.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "tool_error.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/image_files.h"
#include "zebreconstruction/io/stream.h"

namespace zebrecon {

using zebio::DeviceName;
using zebio::FlipName;
using zebio::ParseDevice;
using zebio::ParseFlip;
using zebio::ParseStream;
using zebio::StreamName;
using zebio::WriteFileAtomic;
using zebio::WriteSidecar;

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

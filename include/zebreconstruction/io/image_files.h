// Depth and infrared images as files: 16-bit PNG (with a compression
// level), 16-bit TIFF and NumPy .npy, and 8-bit pictures as PNG. Every
// writer encodes in memory and writes atomically.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "zebreconstruction/io/export.h"

namespace zebio {

enum class ImageFormat { kPng, kTiff, kNpy };

// "png", "tiff" (or "tif"), "npy"; throws IoError naming `origin` otherwise.
ZEBIO_API ImageFormat ParseImageFormat(const std::string& text, const std::string& origin);
// ".png", ".tiff", ".npy"
ZEBIO_API std::string ExtensionOf(ImageFormat format);

// Default PNG compression level (zlib 0..9): 1 is fast and nearly as small.
constexpr int kDefaultPngCompression = 1;

// Writes a one-channel image of unsigned 8 or 16 bits (CV_8UC1, CV_16UC1),
// or of 32-bit floats (CV_32FC1) as TIFF or .npy, in the format. `pngCompression` (0..9) applies to PNG only. Throws IoError
// naming the file for a bad level, an image of another type, or a failed
// encode or write.
ZEBIO_API void WriteImage(const std::string& path, const cv::Mat& image, ImageFormat format,
                          int pngCompression = kDefaultPngCompression);

// An 8-bit picture (one or three channels, BGR) as PNG.
ZEBIO_API void WritePicture(const std::string& path, const cv::Mat& picture,
                            int pngCompression = kDefaultPngCompression);

// The bytes of a .npy file (format version 1.0, C order, little-endian) of a
// CV_8UC1, CV_16UC1 or CV_32FC1 image.
ZEBIO_API std::string EncodeNpy(const cv::Mat& image);
// Reads a .npy file of one of those types and two dimensions back.
ZEBIO_API cv::Mat ReadNpy(const std::string& path);

}  // namespace zebio

// Point clouds as files that other tools read: binary little-endian PLY
// (float32 x, y, z, optionally uint8 red, green, blue), ASCII PLY with
// float coordinates, and binary PCD. Each keeps the organised layout (one
// point per pixel, row by row) or only the valid points, in millimetres or
// metres. The library's own SavePointCloud (ASCII, integer millimetres,
// numbered names) is a separate writer; see SavePointCloudChecked.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "zebreconstruction/io/export.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebio {

enum class CloudFormat { kPlyBinary, kPlyAscii, kPcd };
enum class LengthUnit { kMillimetre, kMetre };

// "ply", "ply-ascii", "pcd"; "mm", "m". Throw IoError naming `origin`.
ZEBIO_API CloudFormat ParseCloudFormat(const std::string& text, const std::string& origin);
ZEBIO_API LengthUnit ParseLengthUnit(const std::string& text, const std::string& origin);
// ".ply" or ".pcd"
ZEBIO_API std::string ExtensionOf(CloudFormat format);

struct ZEBIO_API CloudWriteOptions {
    CloudFormat format = CloudFormat::kPlyBinary;
    LengthUnit unit = LengthUnit::kMillimetre;
    // Only the valid points (z finite and above 0). Otherwise every pixel
    // is a point: an invalid one is (0, 0, 0) in PLY, as in the library's
    // point arrays, and not-a-number in PCD, as PCL's organised clouds mark
    // it; a PCD file then also keeps the width and height of the image.
    bool validOnly = false;
};

// Writes the points (CV_32FC3, one per pixel, millimetres, as GetCloudPoint
// gives them; (0, 0, 0) is no point) with optional colours (CV_8UC3 of the
// same size, red, green, blue; empty for none) and an optional mask (CV_8UC1
// of the same size; empty for none) whose 0 entries drop a point from a
// valid-only cloud and write it as invalid into an organised one. Metres are
// the float nearest to millimetres / 1000. Atomic; throws IoError naming the
// file.
ZEBIO_API void WritePointCloud(const std::string& path, const cv::Mat& points, const cv::Mat& colors,
                               const CloudWriteOptions& options, const cv::Mat& mask = cv::Mat());

// The library's SavePointCloud of `points` (m_width x m_height points of
// the last frame), written under a temporary name and renamed onto `path`
// only when every byte is known to have reached the file: the bytes pass
// through a pipe whose reader writes them with every error checked. Throws
// IoError naming `path` and the system's reason. The library's running
// number advances as SavePointCloud always makes it.
ZEBIO_API void SavePointCloudChecked(zebapi::ReconstructionImpl& library, float* points, const std::string& path);

}  // namespace zebio

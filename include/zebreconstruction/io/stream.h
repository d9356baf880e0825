// How raw frames are recorded: the names of streams, camera models and flip
// modes as files and command lines spell them, the layout of a raw frame
// file, and the stream sidecar ("stream.yaml" or "<frame>.raw.yaml") that
// says how the frames beside it were recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zebreconstruction/io/export.h"
#include "zebreconstruction/reconstruction.h"

namespace zebio {

// "dual" (or 0) and "single" (or 5), case-insensitive. Throws IoError naming
// `origin` (a file and field, or an option) on anything else.
ZEBIO_API zebapi::StreamType ParseStream(const std::string& text, const std::string& origin);
// "generic" (or 0), "model1" (or 1), "model4" (or 4).
ZEBIO_API zebapi::DeviceType ParseDevice(const std::string& text, const std::string& origin);
// "none", "vertical", "horizontal", "both" (or 0..3).
ZEBIO_API zebapi::FlipMode ParseFlip(const std::string& text, const std::string& origin);
ZEBIO_API std::string StreamName(zebapi::StreamType stream);
ZEBIO_API std::string DeviceName(zebapi::DeviceType device);
ZEBIO_API std::string FlipName(zebapi::FlipMode flip);

// Layout of one raw frame file: `planes` planes of 2W x 2H unsigned 16-bit
// samples in the host's byte order, plane after plane, no header, for a
// W x H depth image.
struct ZEBIO_API RawLayout {
    int width = 0;   // depth image width
    int height = 0;  // depth image height
    int planes = 0;  // 1 (single frequency) or 4 (dual-frequency tag mode)
    std::size_t Samples() const;
    std::size_t Bytes() const;
};

// The layouts a stream can deliver: the single-frequency stream one 640 x 480
// plane (320 x 240 depth); the dual-frequency stream four 1280 x 960 planes
// (640 x 480 depth) or, binned, four 640 x 480 planes (320 x 240 depth).
ZEBIO_API std::vector<RawLayout> LayoutsOf(zebapi::StreamType stream);
// The layout of `stream` whose file size is `bytes`; throws IoError naming
// `path` and the sizes that would have been right.
ZEBIO_API RawLayout InferLayout(zebapi::StreamType stream, std::uint64_t bytes, const std::string& path);

// What a sidecar says; every key is optional.
struct ZEBIO_API StreamSpec {
    std::optional<zebapi::StreamType> stream;
    std::optional<zebapi::DeviceType> device;
    std::optional<zebapi::FlipMode> flip;
};

// The sidecar of a raw file: "<file>.yaml" if it exists, otherwise
// "stream.yaml" in the file's directory, otherwise none (empty string).
ZEBIO_API std::string FindSidecar(const std::string& rawPath);
// Reads the keys stream, device and flip of a sidecar file.
ZEBIO_API StreamSpec ReadSidecar(const std::string& path);
ZEBIO_API StreamSpec SidecarFromYaml(const std::string& text, const std::string& origin);
// Writes a sidecar file (atomically) with all three keys.
ZEBIO_API void WriteSidecar(const std::string& path, zebapi::StreamType stream, zebapi::DeviceType device,
                            zebapi::FlipMode flip);

}  // namespace zebio

// Recordings: a directory of raw frames ("*.raw", read in name order) with
// the stream sidecar (stream.yaml, or <frame>.raw.yaml per frame), an
// optional calibration (calib.yaml), optional colour frames (<frame>.nv12)
// and optional per-frame timestamps (timestamps.csv). A single raw file is a
// recording of one frame. Opening lists and checks every frame's size
// against its stream, so that bad input is reported before anything is
// processed; frames are then read one at a time into the caller's buffer,
// so that a recording of any length is processed in constant memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/export.h"
#include "zebreconstruction/io/stream.h"

namespace zebio {

// One frame of a recording.
struct ZEBIO_API RecordedFrame {
    std::string path;       // the raw file
    std::string stem;       // its name without ".raw": outputs are named after it
    RawLayout layout;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::FlipMode flip = zebapi::FLIP_NONE;
    std::string colorPath;  // "<dir>/<stem>.nv12" if it exists, else empty
    std::optional<std::int64_t> timestampUs;  // from timestamps.csv
};

// How to read the frames; each field set here wins over the sidecar.
struct ZEBIO_API RecordingOptions {
    StreamSpec overrides;
    // Used when neither an override nor a sidecar names the stream (for
    // example the stream of the calibration file in use).
    std::optional<zebapi::StreamType> fallbackStream;
    std::optional<zebapi::DeviceType> fallbackDevice;
};

// FIRST:LAST[:STEP] of frame indices, LAST included; an empty LAST runs to
// the end ("10:" every frame from 10 on, ":99:10" every tenth of the first
// hundred).
struct ZEBIO_API FrameRange {
    std::size_t first = 0;
    std::optional<std::size_t> last;
    std::size_t step = 1;
};
// Parses FIRST:LAST[:STEP] (or a single index N, the frame N alone); throws
// IoError naming `origin` when it is malformed or the step is 0.
ZEBIO_API FrameRange ParseFrameRange(const std::string& text, const std::string& origin);

// Colour frames: 1920 x 1080 NV12.
constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;
constexpr std::uint64_t kNv12Bytes = std::uint64_t{kColorWidth} * kColorHeight * 3 / 2;

class ZEBIO_API Recording {
public:
    // `input` is a directory or one raw file. Lists the raw frames (regular
    // files, or links to them, whose name ends in ".raw" in any case), reads
    // the sidecars and timestamps, and checks every frame's size. Throws
    // IoError naming the file at fault, also when no frame is found.
    static Recording Open(const std::string& input, const RecordingOptions& options = {});

    const std::string& directory() const noexcept { return m_directory; }
    std::size_t size() const noexcept { return m_frames.size(); }
    const RecordedFrame& frame(std::size_t index) const;  // throws IoError outside 0..size()-1
    const std::vector<RecordedFrame>& frames() const noexcept { return m_frames; }
    // "<dir>/calib.yaml" if the recording holds one, else empty.
    const std::string& calibrationPath() const noexcept { return m_calibrationPath; }
    // Entries named like raw frames that are not frames (links to nothing,
    // directories, devices), each as "<path>: <why>", for the caller to
    // report; they are not part of the recording.
    const std::vector<std::string>& skipped() const noexcept { return m_skipped; }

    // The indices a range selects, in order; throws IoError naming `origin`
    // when the range starts past the last frame.
    std::vector<std::size_t> Select(const FrameRange& range, const std::string& origin = "--frames") const;

    // Reads frame `index` into `samples` (resized to layout.Samples(); a
    // buffer reused from frame to frame is not reallocated). Throws IoError
    // when the file cannot be read or its size changed since Open.
    void ReadFrame(std::size_t index, std::vector<std::uint16_t>& samples) const;
    // Reads the frame's colour frame (kNv12Bytes), from `colorPath` when
    // given, else the frame's own.
    void ReadColorFrame(std::size_t index, std::vector<unsigned char>& nv12,
                        const std::string& colorPath = std::string()) const;

private:
    std::string m_directory;
    std::string m_calibrationPath;
    std::vector<RecordedFrame> m_frames;
    std::vector<std::string> m_skipped;
};

// The raw frames named by `input`: the file itself, or the regular files
// (and links to them) of the directory whose name ends in ".raw" in any
// case, sorted by name. Entries named like frames that are none (links to
// nothing, directories) are added to `skipped` as "<path>: <why>". Throws
// IoError when the path is missing or the directory holds no frames.
ZEBIO_API std::vector<std::string> ListRawFrames(const std::string& input,
                                                 std::vector<std::string>* skipped = nullptr);

// Writes timestamps.csv ("frame,timestamp_us" then one line per frame).
ZEBIO_API void WriteTimestamps(const std::string& path, const std::vector<std::string>& frameNames,
                               const std::vector<std::int64_t>& timestampsUs);

// Reads a raw frame file of exactly layout.Bytes() bytes into `samples`.
ZEBIO_API void ReadRawFrame(const std::string& path, const RawLayout& layout, std::vector<std::uint16_t>& samples);
// Reads a 1920 x 1080 NV12 colour frame file of exactly kNv12Bytes bytes.
ZEBIO_API void ReadNv12Frame(const std::string& path, std::vector<unsigned char>& nv12);

// Writes a raw frame file (atomically).
ZEBIO_API void WriteRawFrame(const std::string& path, const std::uint16_t* samples, std::size_t count);

}  // namespace zebio

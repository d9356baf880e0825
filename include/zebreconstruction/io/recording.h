// Recordings: a directory of raw frames ("*.raw", read in name order) with
// the stream sidecar (stream.yaml, or <frame>.raw.yaml per frame), an
// optional calibration (calib.yaml), optional colour frames (<frame>.nv12)
// and optional per-frame timestamps (timestamps.csv). A single raw file is a
// recording of one frame; several directories and files can be opened as
// one recording. Opening lists and checks every frame's size against its
// stream, so that bad input is reported before anything is processed;
// frames are then read one at a time into the caller's buffer, so that a
// recording of any length is processed in constant memory.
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
    std::size_t position = 0;  // among every listed frame, counting from 0 (what a FrameRange counts)
};

// A listed frame left out of the recording, and why ("<file>: <what>").
struct ZEBIO_API RejectedFrame {
    std::string path;
    std::string reason;
};

// FIRST:LAST[:STEP] of frame positions, LAST included; an empty LAST runs to
// the end ("10:" every frame from 10 on, ":99:10" every tenth of the first
// hundred).
struct ZEBIO_API FrameRange {
    std::size_t first = 0;
    std::optional<std::size_t> last;
    std::size_t step = 1;
};
// Parses FIRST:LAST[:STEP] (or a single position N, the frame N alone);
// throws IoError naming `origin` when it is malformed, a number is too
// large, the step is 0 or LAST comes before FIRST.
ZEBIO_API FrameRange ParseFrameRange(const std::string& text, const std::string& origin);
// The positions the range selects among `count` frames, in order; throws
// IoError naming `origin` when it selects none.
ZEBIO_API std::vector<std::size_t> SelectFrames(const FrameRange& range, std::size_t count,
                                                const std::string& origin);

// How to read the frames; each field set in `overrides` wins over the sidecar.
struct ZEBIO_API RecordingOptions {
    StreamSpec overrides;
    // Used when neither an override nor a sidecar names the stream (or the
    // camera model); they also win over the calibration's.
    std::optional<zebapi::StreamType> fallbackStream;
    std::optional<zebapi::DeviceType> fallbackDevice;
    // Only the frames of this range (positions among all listed frames)
    // are checked and kept; the others are never opened.
    std::optional<FrameRange> frames;
    std::string framesOrigin = "--frames";  // how an error about the range names it
    // The calibration the frames are processed with: this file, or with
    // `useCalibration` and no file the calib.yaml beside the frames (the
    // same one for every kept frame; none when no frame has one). It is
    // read (calibration()), its stream and camera model are the fallbacks
    // after the overrides and sidecars, and a frame of another stream or
    // camera model is refused: its depth would be wrong without any other
    // sign.
    std::string calibrationFile;
    bool useCalibration = false;
    // A frame that fails its checks goes to rejected() instead of failing
    // Open.
    bool keepBadFrames = false;
};

// Colour frames: 1920 x 1080 NV12.
constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;
constexpr std::uint64_t kNv12Bytes = std::uint64_t{kColorWidth} * kColorHeight * 3 / 2;

class ZEBIO_API Recording {
public:
    // `input` is a directory or one raw file. Lists the raw frames (regular
    // files, or links to them, whose name ends in ".raw" in any case), reads
    // the sidecars and timestamps, and checks every frame's size (every
    // frame of RecordingOptions::frames, when given). Throws IoError naming
    // the file at fault, also when no frame is found.
    static Recording Open(const std::string& input, const RecordingOptions& options = {});
    // Several inputs (directories and raw files) as one recording: every
    // frame of each input in turn, each file once, positions counted over
    // them all.
    static Recording Open(const std::vector<std::string>& inputs, const RecordingOptions& options = {});

    // The directory of the first input.
    const std::string& directory() const noexcept { return m_directory; }
    std::size_t size() const noexcept { return m_frames.size(); }
    const RecordedFrame& frame(std::size_t index) const;  // throws IoError outside 0..size()-1
    const std::vector<RecordedFrame>& frames() const noexcept { return m_frames; }
    // The calibration file in use (RecordingOptions), or else the calib.yaml
    // beside every frame if they share one; else empty.
    const std::string& calibrationPath() const noexcept { return m_calibrationPath; }
    // True when calibrationPath() was found beside the frames rather than
    // named in the options.
    bool calibrationFound() const noexcept { return m_calibrationFound; }
    // The calibration read under RecordingOptions::calibrationFile or
    // useCalibration; none otherwise, or when there is no file.
    const std::optional<CalibrationSet>& calibration() const noexcept { return m_calibration; }
    // Entries named like raw frames that are not frames (links to nothing,
    // directories, devices), each as "<path>: <why>", for the caller to
    // report; they are not part of the recording.
    const std::vector<std::string>& skipped() const noexcept { return m_skipped; }
    // Frames left out under RecordingOptions::keepBadFrames.
    const std::vector<RejectedFrame>& rejected() const noexcept { return m_rejected; }

    // The indices a range selects, in order (SelectFrames over size()).
    std::vector<std::size_t> Select(const FrameRange& range, const std::string& origin = "--frames") const;

    // Reads frame `index` into `samples` (resized to layout.Samples(); a
    // buffer reused from frame to frame is not reallocated). Throws IoError
    // when the file cannot be read or its size changed since Open.
    void ReadFrame(std::size_t index, std::vector<std::uint16_t>& samples) const;
    // Reads the frame's colour frame (kNv12Bytes), from `colorSource` when
    // given (see ColorFramePath), else the frame's own.
    void ReadColorFrame(std::size_t index, std::vector<unsigned char>& nv12,
                        const std::string& colorSource = std::string()) const;

private:
    std::string m_directory;
    std::string m_calibrationPath;
    bool m_calibrationFound = false;
    std::optional<CalibrationSet> m_calibration;
    std::vector<RecordedFrame> m_frames;
    std::vector<std::string> m_skipped;
    std::vector<RejectedFrame> m_rejected;
};

// The colour frame of `frame`: `source` names one NV12 file for every frame
// or a directory of <stem>.nv12 files; when empty, <stem>.nv12 beside the
// raw frame (whether or not it exists).
ZEBIO_API std::string ColorFramePath(const RecordedFrame& frame, const std::string& source = std::string());
// Throws IoError naming `path` unless it is a 1920 x 1080 NV12 colour frame
// file (kNv12Bytes).
ZEBIO_API void CheckColorFrame(const std::string& path);

// The inputs with every glob pattern (*, ?, [...]) that names no existing
// path replaced by the paths it matches, in name order. Throws IoError
// naming a pattern that matches nothing. Paths that exist are kept as they
// are, so a file whose name holds a '*' stays usable.
ZEBIO_API std::vector<std::string> ExpandPatterns(const std::vector<std::string>& inputs);

// The files of a recording in `directory` (raw frames in any case of
// ".raw", their own sidecars <frame>.raw.yaml and colour frames *.nv12;
// links too, directories not), sorted by name: what would mix with a new
// recording written there. Throws IoError when the directory cannot be
// listed.
ZEBIO_API std::vector<std::string> RecordingFilesIn(const std::string& directory);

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

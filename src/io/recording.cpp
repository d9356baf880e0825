// Recordings: listing a directory of raw frames in name order with their
// sidecars, colour frames and timestamps, checking every frame's size up
// front, and reading one frame at a time into a reused buffer.
#include "zebreconstruction/io/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>

#include "fail.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/read_file.h"

namespace fs = std::filesystem;

namespace zebio {
namespace {

// Opens a directory or single file of raw frames as an indexed recording and reads or writes its
// parts. Recording::Open lists the frames, merges settings from flags, sidecars and fallbacks, and
// derives each layout from the file size, so no samples are loaded at that stage. Later calls pick
// indices with Select and load one frame at a time into buffers the caller supplies. The sizes
// found on opening are checked again during reading, so a file that changed in between is
// reported.
constexpr const char* kTimestampsFile = "timestamps.csv";
constexpr const char* kTimestampsHeader = "frame,timestamp_us";
constexpr const char* kCalibrationFile = "calib.yaml";

bool IsRawName(const fs::path& path) {
    std::string ext = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // of non-ASCII names can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".raw";
}

// Reads exactly `bytes` bytes of the open file into `out`, then checks
// that the file ends there.
void ReadExactly(int fd, void* out, std::size_t bytes, const std::string& path) {
    char* p = static_cast<char*>(out);
    std::size_t left = bytes;
    while (left > 0) {
        // A read may return fewer bytes than asked for, so the loop carries on from where the last
        // one stopped.
        const ssize_t got = ::read(fd, p, left);
        if (got < 0) {
            if (errno == EINTR) continue;
            FailErrno(path, "cannot read", errno);
        }
        if (got == 0) Fail(path, "file changed size while being read (shorter than " + std::to_string(bytes) + " bytes)");
        p += got;
        left -= static_cast<std::size_t>(got);
    }
    char extra;
    ssize_t more;
    // Tries for one byte beyond the expected end; getting it means the file has grown.
    while ((more = ::read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    if (more > 0) Fail(path, "file changed size while being read (longer than " + std::to_string(bytes) + " bytes)");
}

// Closes the descriptor on every way out, including when ReadExactly throws.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// `out` must have room for `bytes` bytes; the file must hold exactly that many.
void ReadWholeFile(const std::string& path, void* out, std::size_t bytes) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) FailErrno(path, "cannot read", errno);
    ReadExactly(file.fd, out, bytes, path);
}

// Maps frame file names to microseconds. Blank lines and lines starting with # are skipped but
// still counted, so the line numbers in errors match an editor's.
std::map<std::string, std::int64_t> ReadTimestamps(const std::string& path) {
    std::map<std::string, std::int64_t> stamps;
    std::istringstream text(ReadTextFile(path));
    std::string line;
    int number = 0;
    while (std::getline(text, line)) {
        ++number;
        // Lines with Windows endings keep a carriage return after getline, which would spoil the
        // number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || (number == 1 && line == kTimestampsHeader)) continue;
        const std::size_t comma = line.find(',');
        const std::string where = "line " + std::to_string(number);
        // A comma in first place would mean an empty frame name.
        if (comma == std::string::npos || comma == 0)
            Fail(path, where + ": expected \"<frame file>,<timestamp in microseconds>\"");
        const std::string value = line.substr(comma + 1);
        std::size_t used = 0;
        long long us = 0;
        try {
            // stoll throws for text without a number or one out of range, and otherwise stops at
            // the first foreign character. For "12,3" it uses 2 of 4 characters, so the check
            // below refuses the line.
            us = std::stoll(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size()) Fail(path, where + ": '" + value + "' is not a whole number of microseconds");
        // emplace keeps the first entry and reports the clash, so a repeated name is an error
        // instead of a silent overwrite.
        if (!stamps.emplace(line.substr(0, comma), us).second)
            Fail(path, where + ": a second timestamp for " + line.substr(0, comma));
    }
    return stamps;
}

std::size_t ParseIndex(const std::string& text, const std::string& origin, const std::string& full) {
    // Digits are checked first because stoull would accept a sign or leading spaces and turn "-1"
    // into a huge number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        Fail(origin, "'" + full + "' is not FIRST:LAST[:STEP] of frame numbers");
    try {
        return static_cast<std::size_t>(std::stoull(text));
    } catch (const std::exception&) {
        Fail(origin, "'" + text + "' is too large a frame number");
    }
}

}  // namespace

// Splits at the colons, then reads up to three parts. "7" selects frame 7 alone, "10:50:5" goes
// from 10 to 50 in fives, and "10:" leaves LAST unset, which Select takes as the end of the
// recording. Other parts left empty keep FrameRange's defaults.
FrameRange ParseFrameRange(const std::string& text, const std::string& origin) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t colon = text.find(':', begin);
        parts.push_back(text.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin));
        if (colon == std::string::npos) break;
        begin = colon + 1;
    }
    if (parts.size() > 3) Fail(origin, "'" + text + "' is not FIRST:LAST[:STEP] of frame numbers");
    FrameRange range;
    if (parts.size() == 1) {
        range.first = ParseIndex(parts[0], origin, text);
        range.last = range.first;
        return range;
    }
    if (!parts[0].empty()) range.first = ParseIndex(parts[0], origin, text);
    if (!parts[1].empty()) range.last = ParseIndex(parts[1], origin, text);
    if (parts.size() == 3 && !parts[2].empty()) range.step = ParseIndex(parts[2], origin, text);
    // A step of zero would keep the loop in Select on the same index for ever.
    if (range.step == 0) Fail(origin, "the step of '" + text + "' must be at least 1");
    if (range.last && *range.last < range.first) Fail(origin, "'" + text + "': LAST comes before FIRST");
    return range;
}

// Returns the frame paths in name order, or just `input` when it is a regular file, whatever its
// extension. Entries named like frames that are not regular files are reported through `skipped`,
// which may be null. The result is never empty: a directory without frames is an error.
std::vector<std::string> ListRawFrames(const std::string& input, std::vector<std::string>* skipped) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::exists(status)) {
        // The status call follows links, so a dangling link looks absent; asking about the link
        // itself allows a clearer message.
        if (fs::is_symlink(fs::symlink_status(input, ec))) Fail(input, "a link to a file that does not exist");
        Fail(input, "no such file or directory");
    }
    if (fs::is_regular_file(status)) return {input};
    if (!fs::is_directory(status)) Fail(input, "not a raw frame file or a directory");
    std::vector<std::string> paths, notFrames;
    fs::directory_iterator it(input, ec);
    if (ec) Fail(input, "cannot list directory: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) Fail(input, "cannot list directory: " + ec.message());
        const fs::path& path = it->path();
        // Names starting with a dot are passed over without being reported.
        if (!IsRawName(path) || path.filename().string()[0] == '.') continue;
        std::error_code typeError;
        const fs::file_status target = fs::status(path, typeError);
        if (fs::is_regular_file(target)) paths.push_back(path.string());
        else if (!fs::exists(target)) notFrames.push_back(path.string() + ": a link to a file that does not exist");
        else notFrames.push_back(path.string() + ": not a regular file");
    }
    // Directory order is unspecified, and frame indices follow this sort. It compares characters,
    // so frame10.raw comes before frame2.raw unless numbers are zero-padded.
    std::sort(paths.begin(), paths.end());
    std::sort(notFrames.begin(), notFrames.end());
    if (skipped) skipped->insert(skipped->end(), notFrames.begin(), notFrames.end());
    if (paths.empty()) Fail(input, "directory holds no raw frames (*.raw)");
    return paths;
}

Recording Recording::Open(const std::string& input, const RecordingOptions& options) {
    Recording rec;
    std::error_code ec;
    const std::vector<std::string> paths = ListRawFrames(input, &rec.m_skipped);
    rec.m_directory = fs::is_directory(input, ec) ? input : fs::path(input).parent_path().string();
    // A bare file name has no parent path, so its companion files are looked up in the current
    // directory.
    const fs::path dir = rec.m_directory.empty() ? fs::path(".") : fs::path(rec.m_directory);
    if (fs::is_regular_file(dir / kCalibrationFile, ec)) rec.m_calibrationPath = (dir / kCalibrationFile).string();
    std::map<std::string, std::int64_t> stamps;
    if (fs::is_regular_file(dir / kTimestampsFile, ec)) stamps = ReadTimestamps((dir / kTimestampsFile).string());

    std::map<std::string, StreamSpec> sidecars;  // each sidecar is read once
    for (const std::string& path : paths) {
        RecordedFrame frame;
        frame.path = path;
        frame.stem = fs::path(path).stem().string();
        StreamSpec sidecar;
        const std::string sidecarPath = FindSidecar(path);
        if (!sidecarPath.empty()) {
            auto found = sidecars.find(sidecarPath);
            // Frames that share a sidecar reuse the parsed copy instead of reading it again.
            if (found == sidecars.end()) found = sidecars.emplace(sidecarPath, ReadSidecar(sidecarPath)).first;
            sidecar = found->second;
        }
        const StreamSpec& flags = options.overrides;
        // For each setting a flag wins over the sidecar, and the sidecar over the fallback. The
        // stream has to come from one of them, since the layout depends on it; device and flip
        // otherwise keep their defaults, and flip has no fallback option.
        if (flags.stream) frame.stream = *flags.stream;
        else if (sidecar.stream) frame.stream = *sidecar.stream;
        else if (options.fallbackStream) frame.stream = *options.fallbackStream;
        else Fail(path, "stream not known: pass --stream dual|single or put a stream.yaml sidecar beside it");
        if (flags.device) frame.device = *flags.device;
        else if (sidecar.device) frame.device = *sidecar.device;
        else if (options.fallbackDevice) frame.device = *options.fallbackDevice;
        if (flags.flip) frame.flip = *flags.flip;
        else if (sidecar.flip) frame.flip = *sidecar.flip;
        // Done for every frame while opening, so a file whose size is refused stops the run before
        // any frame is processed.
        frame.layout = InferLayout(frame.stream, RegularFileSize(path), path);
        // The colour frame shares the stem: 0001.raw goes with 0001.nv12.
        const fs::path color = fs::path(path).parent_path() / (frame.stem + ".nv12");
        if (fs::is_regular_file(color, ec)) frame.colorPath = color.string();
        // Timestamps are looked up by full file name, extension included. A frame without an entry
        // is kept and its timestamp field left untouched.
        const auto stamp = stamps.find(fs::path(path).filename().string());
        if (stamp != stamps.end()) frame.timestampUs = stamp->second;
        rec.m_frames.push_back(std::move(frame));
    }
    return rec;
}

// The bounds check that ReadFrame and ReadColorFrame rely on. The reference points into the
// recording and must not outlive it.
const RecordedFrame& Recording::frame(std::size_t index) const {
    if (index >= m_frames.size())
        Fail(m_directory, "no frame " + std::to_string(index) + " (the recording holds " +
                              std::to_string(m_frames.size()) + ")");
    return m_frames[index];
}

std::vector<std::size_t> Recording::Select(const FrameRange& range, const std::string& origin) const {
    if (range.first >= m_frames.size())
        Fail(origin, "frame " + std::to_string(range.first) + " is past the last frame (" +
                         std::to_string(m_frames.size() - 1) + ")");
    // A LAST beyond the end is cut to the final frame, unlike a FIRST beyond the end, which is an
    // error. With 10 frames, 2:50:3 gives last = 9 and selects 2, 5 and 8.
    const std::size_t last = std::min(range.last.value_or(m_frames.size() - 1), m_frames.size() - 1);
    std::vector<std::size_t> indices;
    for (std::size_t i = range.first; i <= last; i += range.step) {
        indices.push_back(i);
        // Stops before the addition, which could wrap round with a very large step and start again
        // at low indices.
        if (last - i < range.step) break;
    }
    return indices;
}

// Resizing a reused vector allocates only when it has to grow. The layout's Bytes() must fit in
// its Samples() of 16 bits each, as the read fills the vector's memory directly.
void ReadRawFrame(const std::string& path, const RawLayout& layout, std::vector<std::uint16_t>& samples) {
    samples.resize(layout.Samples());
    ReadWholeFile(path, samples.data(), layout.Bytes());
}

void Recording::ReadFrame(std::size_t index, std::vector<std::uint16_t>& samples) const {
    const RecordedFrame& f = frame(index);
    ReadRawFrame(f.path, f.layout, samples);
}

void Recording::ReadColorFrame(std::size_t index, std::vector<unsigned char>& nv12, const std::string& colorPath) const {
    const RecordedFrame& f = frame(index);
    // A path given by the caller takes precedence over the file found beside the raw frame.
    const std::string& path = colorPath.empty() ? f.colorPath : colorPath;
    if (path.empty()) Fail(f.path, "no colour frame " + f.stem + ".nv12 beside it");
    ReadNv12Frame(path, nv12);
}

void ReadNv12Frame(const std::string& path, std::vector<unsigned char>& nv12) {
    const std::uint64_t bytes = RegularFileSize(path);
    // NV12 uses one and a half bytes per pixel, so 1920 x 1080 takes 3110400. Checking before the
    // resize leaves the caller's buffer unchanged when the size is wrong.
    if (bytes != kNv12Bytes)
        Fail(path, "wrong size for a 1920 x 1080 NV12 colour frame: " + std::to_string(bytes) + " bytes, expected " +
                       std::to_string(kNv12Bytes));
    nv12.resize(kNv12Bytes);
    ReadWholeFile(path, nv12.data(), nv12.size());
}

// `count` is in samples, so 100 samples give 200 bytes. They are written in the host's byte order
// with no header.
void WriteRawFrame(const std::string& path, const std::uint16_t* samples, std::size_t count) {
    WriteFileAtomic(path, samples, count * sizeof(std::uint16_t));
}

// Writes the table that ReadTimestamps reads back. That reader splits at the first comma, skips
// lines starting with # and refuses repeated names, so frame names must avoid all three.
void WriteTimestamps(const std::string& path, const std::vector<std::string>& frameNames,
                     const std::vector<std::int64_t>& timestampsUs) {
    if (frameNames.size() != timestampsUs.size())
        Fail(path, "cannot write: " + std::to_string(frameNames.size()) + " frames but " +
                       std::to_string(timestampsUs.size()) + " timestamps");
    std::string text = std::string(kTimestampsHeader) + "\n";
    for (std::size_t i = 0; i < frameNames.size(); ++i)
        text += frameNames[i] + "," + std::to_string(timestampsUs[i]) + "\n";
    WriteFileAtomic(path, text);
}

}  // namespace zebio

// Recordings: listing a directory of raw frames in name order with their
// sidecars, colour frames and timestamps, checking every frame's size up
// front, and reading one frame at a time into a reused buffer.
#include "zebreconstruction/io/recording.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "fail.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/read_file.h"

namespace fs = std::filesystem;

namespace zebio {
namespace {

// Opening works in stages: ListRawFrames names the frames of the inputs, SelectFrames picks
// positions among them, one calibration is settled for the selection, and each selected frame then
// gets its stream, device, flip, layout, colour file and timestamp. ReadFrame and ReadColorFrame
// load data later from the paths and layouts stored by Open, so Open has to come first.
// ParseFrameRange and ExpandPatterns turn text into the ranges and paths that Open takes. Errors
// travel as IoError exceptions, which Open can collect per frame instead of passing on.
// WriteRawFrame and WriteTimestamps write the forms that the reading half accepts.
constexpr const char* kTimestampsFile = "timestamps.csv";
constexpr const char* kTimestampsHeader = "frame,timestamp_us";
constexpr const char* kCalibrationFile = "calib.yaml";

// Compares without regard to case, so "A.RAW" counts. A file called just ".raw" has no extension
// for std::filesystem and does not.
bool IsRawName(const fs::path& path) {
    std::string ext = path.extension().string();
    // Goes through unsigned char because std::tolower is undefined for negative values, which a
    // plain char of a non-ASCII name can have.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".raw";
}

// Reads exactly `bytes` bytes of the open file into `out`, then checks
// that the file ends there.
void ReadExactly(int fd, void* out, std::size_t bytes, const std::string& path) {
    // read() may deliver less than asked for, so the loop advances by what arrived; a call
    // interrupted by a signal is repeated. `out` must have room for `bytes` bytes.
    char* p = static_cast<char*>(out);
    std::size_t left = bytes;
    while (left > 0) {
        const ssize_t got = ::read(fd, p, left);
        if (got < 0) {
            if (errno == EINTR) continue;
            FailErrno(path, "cannot read", errno);
        }
        // End of file with bytes still due: the file is shorter than the size the caller expected.
        if (got == 0) Fail(path, "file changed size while being read (shorter than " + std::to_string(bytes) + " bytes)");
        p += got;
        left -= static_cast<std::size_t>(got);
    }
    // One more byte is requested to detect a file that has grown; exactly at the end read() gives
    // 0.
    char extra;
    ssize_t more;
    while ((more = ::read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    if (more > 0) Fail(path, "file changed size while being read (longer than " + std::to_string(bytes) + " bytes)");
}

// Closes the descriptor on leaving the scope, also when Fail throws halfway through a read. It
// must not be copied, as both copies would close the same descriptor.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// `bytes` is the size the caller expects, not one asked of the file here; a file of another length
// fails in ReadExactly. When that happens `out` may already be partly overwritten.
void ReadWholeFile(const std::string& path, void* out, std::size_t bytes) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) FailErrno(path, "cannot read", errno);
    ReadExactly(file.fd, out, bytes, path);
}

// Maps frame file names, extension included, to microseconds. Blank lines and lines starting with
// '#' are passed over; a malformed line fails with its line number, counted from 1 with the
// skipped lines included.
std::map<std::string, std::int64_t> ReadTimestamps(const std::string& path) {
    std::map<std::string, std::int64_t> stamps;
    std::istringstream text(ReadTextFile(path));
    std::string line;
    int number = 0;
    while (std::getline(text, line)) {
        ++number;
        // getline leaves the '\r' of a CRLF line end in place; it would otherwise become part of
        // the number and make it invalid.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || (number == 1 && line == kTimestampsHeader)) continue;
        const std::size_t comma = line.find(',');
        const std::string where = "line " + std::to_string(number);
        if (comma == std::string::npos || comma == 0)
            Fail(path, where + ": expected \"<frame file>,<timestamp in microseconds>\"");
        // Splits at the first comma: "0001.raw,1500" gives the name "0001.raw" and the value
        // "1500".
        const std::string value = line.substr(comma + 1);
        std::size_t used = 0;
        long long us = 0;
        try {
            // stoll throws for text without a number and for one beyond 64 bits; both end up as
            // used == 0 and get the same message below.
            us = std::stoll(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole value must be consumed: for "1500us" stoll stops after 4 of 6 characters, so
        // the line is refused rather than read as 1500.
        if (used == 0 || used != value.size()) Fail(path, where + ": '" + value + "' is not a whole number of microseconds");
        // emplace does not replace an existing entry, so a repeated name is reported instead of
        // one of the two times winning silently.
        if (!stamps.emplace(line.substr(0, comma), us).second)
            Fail(path, where + ": a second timestamp for " + line.substr(0, comma));
    }
    return stamps;
}

constexpr const char* kRangeForm = "expected FIRST:LAST[:STEP] with whole numbers from 0";

// A non-negative decimal number, or none for empty text.
std::optional<std::size_t> ParseCount(const std::string& part, const std::string& origin) {
    if (part.empty()) return std::nullopt;
    // Checked before strtoull, which would accept a sign or leading spaces and turn "-1" into a
    // huge number.
    if (part.find_first_not_of("0123456789") != std::string::npos) Fail(origin, kRangeForm);
    // strtoull reports overflow through errno but does not clear it on success, so an older ERANGE
    // must be wiped first.
    errno = 0;
    const unsigned long long value = std::strtoull(part.c_str(), nullptr, 10);
    // The second test matters where size_t is narrower than unsigned long long.
    if (errno == ERANGE || value > std::numeric_limits<std::size_t>::max()) Fail(origin, "number too large");
    return static_cast<std::size_t>(value);
}

// The path made absolute, without resolving links: the same file named
// twice (a directory and a frame in it) is one, a link to a frame is a
// frame of its own.
std::string Absolute(const std::string& path) {
    // If the path cannot be made absolute the text itself is used, so duplicates are then
    // recognised by spelling alone.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Unlike Absolute this resolves links, so directories whose calib.yaml links to one shared file
// count as having the same calibration.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

bool IsPattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// lstat does not follow links, so a dangling link exists here. ExpandPatterns then hands it on,
// and ListRawFrames can say what is wrong with it.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Both ends are inclusive and count from 0. "3" is frame 3 alone, "5:" runs from 5 to the end,
// "::2" takes every second frame, and "2:10:3" gives 2, 5, 8. An empty STEP after a second colon
// is an error, while an empty FIRST means 0.
FrameRange ParseFrameRange(const std::string& text, const std::string& origin) {
    // Starts with one empty part, and each colon opens another, so empty fields keep their place:
    // ":7" becomes "" and "7".
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':') parts.emplace_back();
        else parts.back() += c;
    }
    if (text.empty() || parts.size() > 3) Fail(origin, kRangeForm);
    FrameRange range;
    range.first = ParseCount(parts[0], origin).value_or(0);
    // Without a colon the number names a single frame, so LAST is set to FIRST. An absent `last`
    // would mean up to the end.
    if (parts.size() == 1) {
        range.last = range.first;
        return range;
    }
    range.last = ParseCount(parts[1], origin);
    if (parts.size() == 3) {
        const std::optional<std::size_t> step = ParseCount(parts[2], origin);
        if (!step || *step == 0) Fail(origin, "the step must be at least 1");
        range.step = *step;
    }
    // An open end cannot be compared with FIRST here; a FIRST beyond the inputs shows up in
    // SelectFrames as an empty selection.
    if (range.last && *range.last < range.first) Fail(origin, "LAST is before FIRST");
    return range;
}

// Returns ascending positions below `count`. A LAST beyond the end is cut to the last frame, but a
// range that holds no frame at all is an error.
std::vector<std::size_t> SelectFrames(const FrameRange& range, std::size_t count, const std::string& origin) {
    std::vector<std::size_t> positions;
    // `end` is exclusive. One is added only to a LAST below `count`, so the largest size_t value
    // cannot wrap to 0.
    const std::size_t end = range.last && *range.last < count ? *range.last + 1 : count;
    for (std::size_t i = range.first; i < end; i += range.step) {
        positions.push_back(i);
        // Stops before i + step would reach or pass `end`, where a huge step could wrap around.
        // With 0:9:4 over 10 frames, end is 10 and i takes 0, 4, 8; at 8 the 2 left are within the
        // step.
        if (end - i <= range.step) break;  // no overflow past the end
    }
    if (positions.empty())
        Fail(origin, "selects no frame: the inputs hold " + std::to_string(count) +
                         (count == 1 ? " frame (0)" : " frames (0.." + std::to_string(count - 1) + ")"));
    return positions;
}

// Results keep the order of the inputs, with the matches of a pattern in its place. Duplicates
// stay in; Open drops them later.
std::vector<std::string> ExpandPatterns(const std::vector<std::string>& inputs) {
    std::vector<std::string> paths;
    for (const std::string& input : inputs) {
        // A name that exists as written is taken literally, so a file really called "take[1].raw"
        // can be given without escaping.
        if (!IsPattern(input) || Exists(input)) {
            paths.push_back(input);
            continue;
        }
        glob_t matches{};
        const int status = ::glob(input.c_str(), 0, nullptr, &matches);
        // With flags 0 glob() returns GLOB_NOMATCH instead of the pattern itself. The matches are
        // released before Fail, which throws past the later globfree.
        if (status != 0) {
            ::globfree(&matches);
            Fail(input, status == GLOB_NOMATCH ? "no file matches this pattern" : "cannot expand this pattern");
        }
        // glob() sorts its matches.
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
        ::globfree(&matches);
    }
    return paths;
}

// Chooses by name alone, ignoring case: raw frames, colour frames and the sidecars of single
// frames. The shared stream.yaml, calib.yaml and timestamps.csv are not listed.
std::vector<std::string> RecordingFilesIn(const std::string& directory) {
    std::error_code ec;
    std::vector<std::string> files;
    fs::directory_iterator it(directory, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code typeError;
        // symlink_status looks at the entry itself, so real directories are skipped while a link
        // with a matching name stays in the list.
        if (fs::is_directory(it->symlink_status(typeError))) continue;  // not a file of a recording
        std::string name = path.filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto endsWith = [&](const char* suffix) {
            const std::size_t n = std::strlen(suffix);
            // Needs at least one character before the suffix, so a file named only ".raw" is left
            // out.
            return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
        };
        if (endsWith(".raw") || endsWith(".nv12") || endsWith(".raw.yaml")) files.push_back(path.string());
    }
    // A failure to open the directory and one while stepping through it both end the loop with
    // `ec` set, so one check after it covers them.
    if (ec) Fail(directory, "cannot list directory: " + ec.message());
    std::sort(files.begin(), files.end());
    return files;
}

// A regular file is returned as given, whatever its extension; only a directory is filtered by
// name. Entries named like frames that are not regular files are appended to `skipped` with a
// reason, after whatever it already holds; a null `skipped` drops them.
std::vector<std::string> ListRawFrames(const std::string& input, std::vector<std::string>* skipped) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::exists(status)) {
        // fs::status follows links and so reports a dangling link as missing; looking at the link
        // itself gives the clearer message.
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
        // Names starting with a dot are passed over without being reported in `skipped`.
        if (!IsRawName(path) || path.filename().string()[0] == '.') continue;
        std::error_code typeError;
        const fs::file_status target = fs::status(path, typeError);
        if (fs::is_regular_file(target)) paths.push_back(path.string());
        else if (!fs::exists(target)) notFrames.push_back(path.string() + ": a link to a file that does not exist");
        else notFrames.push_back(path.string() + ": not a regular file");
    }
    // Directory iteration has no defined order, and frame positions depend on this sort. It
    // compares text, so "10.raw" comes before "9.raw".
    std::sort(paths.begin(), paths.end());
    std::sort(notFrames.begin(), notFrames.end());
    if (skipped) skipped->insert(skipped->end(), notFrames.begin(), notFrames.end());
    if (paths.empty()) Fail(input, "directory holds no raw frames (*.raw)");
    return paths;
}

Recording Recording::Open(const std::string& input, const RecordingOptions& options) {
    return Open(std::vector<std::string>{input}, options);
}

namespace {

// The frame's directory's calib.yaml, or empty.
std::string CalibrationBeside(const std::string& rawPath) {
    std::error_code ec;
    const fs::path beside = fs::path(rawPath).parent_path() / kCalibrationFile;
    return fs::is_regular_file(beside, ec) ? beside.string() : std::string();
}

// The calib.yaml beside the frames: the same file beside every one, or none
// beside any. With `strict` frames that disagree are refused; without, they
// share none.
std::string CalibrationBesideAll(const std::vector<std::string>& paths, bool strict) {
    std::string found, foundCanonical, without;
    // Remembers the first calibration file found and the first frame without one. Comparing later
    // frames with the first is enough to prove that all agree.
    for (const std::string& path : paths) {
        const std::string beside = CalibrationBeside(path);
        if (beside.empty()) {
            if (without.empty()) without = path;
            continue;
        }
        const std::string canonical = Canonical(beside);
        if (found.empty()) {
            found = beside;
            foundCanonical = canonical;
        } else if (canonical != foundCanonical) {
            if (!strict) return std::string();
            Fail(beside, "the frames come with different calibration files (also " + found +
                             "); process each directory on its own or choose one with --calib");
        }
    }
    // A mixture of frames with and without a calibration is a disagreement too, and is only known
    // once all paths have been seen.
    if (!found.empty() && !without.empty()) {
        if (!strict) return std::string();
        Fail(without, "has no calib.yaml beside it, while other frames use " + found +
                          "; choose the calibration with --calib");
    }
    return found;
}

}  // namespace

// Problems with the inputs, the range or reading the calibration file throw at once. Those of a
// single frame are thrown too, unless keepBadFrames is set; they then go to m_rejected, and the
// result may hold no frames at all.
Recording Recording::Open(const std::vector<std::string>& inputs, const RecordingOptions& options) {
    Recording rec;
    std::error_code ec;
    // Every frame of every input in the order given, each file once.
    std::vector<std::string> listed;
    std::set<std::string> seen;
    for (const std::string& input : inputs) {
        for (const std::string& path : ListRawFrames(input, &rec.m_skipped))
            if (seen.insert(Absolute(path)).second) listed.push_back(path);
        // Compares addresses, not text, so only the first input sets the directory, even if its
        // name is repeated later.
        if (&input == &inputs.front())
            rec.m_directory = fs::is_directory(input, ec) ? input : fs::path(input).parent_path().string();
    }
    if (listed.empty()) Fail("", "no raw frames given");
    std::vector<std::size_t> positions;
    if (options.frames) {
        // Positions refer to the joined list without duplicates, before bad frames are dropped.
        // Unselected frames get no sidecar, size or calibration check.
        positions = SelectFrames(*options.frames, listed.size(), options.framesOrigin);
    } else {
        positions.resize(listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) positions[i] = i;
    }
    std::vector<std::string> selected;
    for (std::size_t i : positions) selected.push_back(listed[i]);

    // Naming a calibration file implies using it.
    const bool useCalibration = options.useCalibration || !options.calibrationFile.empty();
    rec.m_calibrationPath = options.calibrationFile;
    if (rec.m_calibrationPath.empty()) {
        // The search runs even when no calibration is wanted: the path is then recorded but the
        // file is not read, and disagreeing frames leave it empty instead of failing.
        rec.m_calibrationPath = CalibrationBesideAll(selected, useCalibration);
        rec.m_calibrationFound = !rec.m_calibrationPath.empty();
    }
    if (useCalibration && !rec.m_calibrationPath.empty())
        rec.m_calibration = ReadCalibrationFile(rec.m_calibrationPath);
    const std::optional<CalibrationSet>& calibration = rec.m_calibration;
    // A calibration picked up beside the frames may not be the one meant.
    const std::string found = rec.m_calibrationFound ? " (found beside the frames; choose another with --calib)" : "";

    std::map<std::string, StreamSpec> sidecars;  // each sidecar is read once
    std::map<std::string, std::map<std::string, std::int64_t>> stamps;  // by directory
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const std::string& path = selected[k];
        // A frame joins m_frames only as the last step of this block, so a rejected one leaves no
        // half-filled entry behind.
        try {
            RecordedFrame frame;
            frame.path = path;
            // Position in the full list, not in m_frames: with 2:6:2 the kept frames 0, 1, 2 have
            // positions 2, 4, 6.
            frame.position = positions[k];
            frame.stem = fs::path(path).stem().string();
            StreamSpec sidecar;
            const std::string sidecarPath = FindSidecar(path);
            if (!sidecarPath.empty()) {
                auto known = sidecars.find(sidecarPath);
                // ReadSidecar runs before anything is stored, so a sidecar that fails is read
                // again for the next frame and rejects that one too.
                if (known == sidecars.end()) known = sidecars.emplace(sidecarPath, ReadSidecar(sidecarPath)).first;
                sidecar = known->second;
            }
            const StreamSpec& flags = options.overrides;
            // Order of trust: explicit override, sidecar, fallback option, calibration. The stream
            // has no default, since the layout below is inferred from it.
            if (flags.stream) frame.stream = *flags.stream;
            else if (sidecar.stream) frame.stream = *sidecar.stream;
            else if (options.fallbackStream) frame.stream = *options.fallbackStream;
            else if (calibration && calibration->stream) frame.stream = *calibration->stream;
            else Fail(path, "stream not known: pass --stream dual|single or put a stream.yaml sidecar beside it");
            // Same order as for the stream, but a device nobody names keeps the default of
            // RecordedFrame instead of failing.
            if (flags.device) frame.device = *flags.device;
            else if (sidecar.device) frame.device = *sidecar.device;
            else if (options.fallbackDevice) frame.device = *options.fallbackDevice;
            else if (calibration && calibration->device) frame.device = *calibration->device;
            // The flip comes only from the override or the sidecar; otherwise the default of
            // RecordedFrame stays.
            if (flags.flip) frame.flip = *flags.flip;
            else if (sidecar.flip) frame.flip = *sidecar.flip;
            // Matters when the stream came from a source ranked above the calibration; one taken
            // from the calibration itself agrees by construction.
            if (calibration && calibration->stream && *calibration->stream != frame.stream)
                Fail(rec.m_calibrationPath, "calibration for the " + StreamName(*calibration->stream) +
                                                "-frequency stream, but " + path + " is a " +
                                                StreamName(frame.stream) + "-frequency frame" + found);
            // Each camera model has its own depth tables: a calibration applied
            // to frames of another model gives wrong depth without any other sign.
            if (calibration && calibration->device && *calibration->device != frame.device)
                Fail(rec.m_calibrationPath, "calibration for the " + DeviceName(*calibration->device) +
                                                " camera model, but " + path + " is a " + DeviceName(frame.device) +
                                                " frame (from " + (flags.device ? "--device" : sidecarPath) + ")" +
                                                found);
            // The layout follows from stream and file size, so a file of unsuitable size is found
            // here, before processing starts.
            frame.layout = InferLayout(frame.stream, RegularFileSize(path), path);
            const fs::path dir = fs::path(path).parent_path();
            const fs::path color = dir / (frame.stem + ".nv12");
            // A colour frame is optional. Its absence becomes an error only when ReadColorFrame
            // needs it.
            if (fs::is_regular_file(color, ec)) frame.colorPath = color.string();
            auto times = stamps.find(dir.string());
            // Each directory's timestamps are parsed once. A directory without the file gets an
            // empty map, which also saves looking for it again.
            if (times == stamps.end()) {
                const fs::path file = (dir.empty() ? fs::path(".") : dir) / kTimestampsFile;
                times = stamps.emplace(dir.string(), fs::is_regular_file(file, ec)
                                                         ? ReadTimestamps(file.string())
                                                         : std::map<std::string, std::int64_t>{}).first;
            }
            // Looked up by full file name, "0001.raw" and not the stem "0001". A frame that is not
            // listed simply has no timestamp.
            const auto stamp = times->second.find(fs::path(path).filename().string());
            if (stamp != times->second.end()) frame.timestampUs = stamp->second;
            rec.m_frames.push_back(std::move(frame));
        } catch (const IoError& e) {
            if (!options.keepBadFrames) throw;
            rec.m_rejected.push_back({path, e.what()});
        }
    }
    return rec;
}

// `index` counts the frames kept by Open, not RecordedFrame::position. The reference points into
// the recording and must not outlive it.
const RecordedFrame& Recording::frame(std::size_t index) const {
    if (index >= m_frames.size())
        Fail(m_directory, "no frame " + std::to_string(index) + " (the recording holds " +
                              std::to_string(m_frames.size()) + ")");
    return m_frames[index];
}

// Selects within the frames already kept: after opening with 10:19 and no rejects, index 0 here is
// position 10 of the inputs.
std::vector<std::size_t> Recording::Select(const FrameRange& range, const std::string& origin) const {
    return SelectFrames(range, m_frames.size(), origin);
}

// The buffer is resized, so passing the same vector again reuses its memory. Bytes() must not
// exceed the room of Samples() 16-bit values. Samples are taken in the host's byte order, without
// conversion.
void ReadRawFrame(const std::string& path, const RawLayout& layout, std::vector<std::uint16_t>& samples) {
    samples.resize(layout.Samples());
    ReadWholeFile(path, samples.data(), layout.Bytes());
}

void Recording::ReadFrame(std::size_t index, std::vector<std::uint16_t>& samples) const {
    const RecordedFrame& f = frame(index);
    ReadRawFrame(f.path, f.layout, samples);
}

// A non-empty `colorSource` replaces the colour file found by Open, so it also serves frames that
// have none beside them.
void Recording::ReadColorFrame(std::size_t index, std::vector<unsigned char>& nv12, const std::string& colorSource) const {
    const RecordedFrame& f = frame(index);
    if (colorSource.empty() && f.colorPath.empty()) Fail(f.path, "no colour frame " + f.stem + ".nv12 beside it");
    ReadNv12Frame(colorSource.empty() ? f.colorPath : ColorFramePath(f, colorSource), nv12);
}

// Only builds a name and does not check that the file exists. A source that is not a directory is
// returned unchanged, so one colour file serves every frame.
std::string ColorFramePath(const RecordedFrame& frame, const std::string& source) {
    std::error_code ec;
    if (source.empty()) return (fs::path(frame.path).parent_path() / (frame.stem + ".nv12")).string();
    if (fs::is_directory(source, ec)) return (fs::path(source) / (frame.stem + ".nv12")).string();
    return source;
}

// NV12 has a full plane of luma bytes and half as many chroma bytes, so 1920 x 1080 takes 2073600
// + 1036800 = 3110400 bytes.
void CheckColorFrame(const std::string& path) {
    const std::uint64_t bytes = RegularFileSize(path);
    if (bytes != kNv12Bytes)
        Fail(path, "wrong size for a 1920 x 1080 NV12 colour frame: " + std::to_string(bytes) + " bytes, expected " +
                       std::to_string(kNv12Bytes));
}

void ReadNv12Frame(const std::string& path, std::vector<unsigned char>& nv12) {
    // Checked before the resize, so a file of the wrong size leaves the caller's buffer as it was.
    CheckColorFrame(path);
    nv12.resize(kNv12Bytes);
    ReadWholeFile(path, nv12.data(), nv12.size());
}

// `count` is in samples, not bytes; they are stored in the host's byte order, as ReadRawFrame
// expects them.
void WriteRawFrame(const std::string& path, const std::uint16_t* samples, std::size_t count) {
    WriteFileAtomic(path, samples, count * sizeof(std::uint16_t));
}

// Writes what ReadTimestamps reads. Names go in unquoted and the reader splits at the first comma,
// so they must be plain file names with extension and without commas.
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

// Raw-frame files, sidecar stream files and atomic output files shared by
// the zebrecon subcommands.
#include "tool_io.h"

#include "signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace zebrecon {

namespace {

// Moves settings, raw frames and results between the disk and the subcommands. Option text and
// sidecar fields go through the same name tables, so both accept the same spellings. For a raw
// frame, the stream type and file size select a RawLayout in InferLayout, and ReadRawFrame then
// needs that layout to know how many samples to expect. Outputs are written under a temporary name
// and renamed by TemporaryFile::Commit once complete. The signal handlers hold a single temporary
// path, so only one TemporaryFile may be alive at a time. Problems are reported by throwing
// through Fail.
std::string Lower(std::string text) {
    // Going through unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct NamedValue {
    // Must be lower case, because ParseNamed folds only the text it is given, not the table.
    const char* name;
    const char* number;
    int value;
};

// Matches the text against either column of the table, so "Dual" and "0" select the same stream.
// Numbers are compared as text, which means "00" is rejected.
int ParseNamed(const std::string& text, const std::string& origin, const char* kind,
               const NamedValue* table, std::size_t count) {
    const std::string key = Lower(text);
    std::string accepted;
    for (std::size_t i = 0; i < count; ++i) {
        if (key == table[i].name || key == table[i].number) return table[i].value;
        // Collects the names passed so far; the list is complete exactly when no row matched and
        // the error needs it.
        accepted += (i ? ", " : "") + std::string(table[i].name);
    }
    Fail(origin, "unknown " + std::string(kind) + " '" + text + "' (expected " + accepted + ")");
}

constexpr NamedValue kStreams[] = {
    {"dual", "0", zebapi::STREAM_VGA_DUAL_FREQ},
    {"single", "5", zebapi::STREAM_QVGA_SINGLE_FREQ},
};
constexpr NamedValue kDevices[] = {
    {"generic", "0", zebapi::DEVICE_MODEL_GENERIC},
    {"model1", "1", zebapi::DEVICE_MODEL_1},
    {"model4", "4", zebapi::DEVICE_MODEL_4},
};
constexpr NamedValue kFlips[] = {
    {"none", "0", zebapi::FLIP_NONE},
    {"vertical", "1", zebapi::FLIP_VERTICAL},
    {"horizontal", "2", zebapi::FLIP_HORIZONTAL},
    {"both", "3", zebapi::FLIP_BOTH},
};

// The array reference lets N be deduced from the table. A value without a row comes back as its
// decimal number rather than as an error.
template <std::size_t N>
std::string NameOf(const NamedValue (&table)[N], int value) {
    for (const NamedValue& entry : table)
        if (entry.value == value) return entry.name;
    return std::to_string(value);
}

// Raw samples per depth pixel of one plane: a 2 x 2 block.
constexpr int kSamplesPerPixel = 4;
constexpr int kDualPlanes = 4;
constexpr int kSinglePlanes = 1;
constexpr int kVgaWidth = 640, kVgaHeight = 480;
constexpr int kQvgaWidth = 320, kQvgaHeight = 240;

// Width and height are doubled because each depth pixel covers 2 x 2 samples: the 640 x 480 dual
// layout reads "9830400 bytes (4 planes of 1280 x 960)".
std::string Describe(const RawLayout& layout) {
    std::ostringstream text;
    text << layout.Bytes() << " bytes (" << layout.planes << (layout.planes == 1 ? " plane" : " planes")
         << " of " << 2 * layout.width << " x " << 2 * layout.height << ")";
    return text.str();
}

// Keeps temporary names distinct within one process; the process id in the name separates
// concurrent runs.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

zebapi::StreamType ParseStream(const std::string& text, const std::string& origin) {
    return static_cast<zebapi::StreamType>(
        ParseNamed(text, origin, "stream", kStreams, std::size(kStreams)));
}
zebapi::DeviceType ParseDevice(const std::string& text, const std::string& origin) {
    return static_cast<zebapi::DeviceType>(
        ParseNamed(text, origin, "device", kDevices, std::size(kDevices)));
}
zebapi::FlipMode ParseFlip(const std::string& text, const std::string& origin) {
    return static_cast<zebapi::FlipMode>(ParseNamed(text, origin, "flip mode", kFlips, std::size(kFlips)));
}
std::string StreamName(zebapi::StreamType stream) { return NameOf(kStreams, stream); }
std::string DeviceName(zebapi::DeviceType device) { return NameOf(kDevices, device); }
std::string FlipName(zebapi::FlipMode flip) { return NameOf(kFlips, flip); }

// The first factor is widened before multiplying, so the whole product is computed in size_t. Dual
// 320 x 240 gives 4 * 4 * 320 * 240 = 1228800 samples.
std::size_t RawLayout::Samples() const {
    return static_cast<std::size_t>(planes) * kSamplesPerPixel * static_cast<std::size_t>(width) *
           static_cast<std::size_t>(height);
}
std::size_t RawLayout::Bytes() const { return Samples() * sizeof(std::uint16_t); }

// Each layout of a stream must have a different byte size, since InferLayout tells them apart by
// size alone.
std::vector<RawLayout> LayoutsOf(zebapi::StreamType stream) {
    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ) return {{kQvgaWidth, kQvgaHeight, kSinglePlanes}};
    return {{kVgaWidth, kVgaHeight, kDualPlanes}, {kQvgaWidth, kQvgaHeight, kDualPlanes}};
}

// A dual-frequency file of 2457600 bytes is taken as 320 x 240 and one of 9830400 bytes as 640 x
// 480. Any other size throws, with all sizes possible for the stream in the message.
RawLayout InferLayout(zebapi::StreamType stream, std::uint64_t bytes, const std::string& path) {
    const std::vector<RawLayout> layouts = LayoutsOf(stream);
    std::string expected;
    for (const RawLayout& layout : layouts) {
        if (layout.Bytes() == bytes) return layout;
        expected += (expected.empty() ? "" : " or ") + Describe(layout);
    }
    Fail(path, "wrong size for a " + StreamName(stream) + "-frequency frame: " +
                   std::to_string(bytes) + " bytes, expected " + expected);
}

// A frame's own sidecar wins over the shared one: for dir/a.raw, dir/a.raw.yaml is tried before
// dir/stream.yaml. An empty result means that neither is a regular file.
std::string FindSidecar(const std::string& rawPath) {
    std::error_code ec;
    const std::string own = rawPath + ".yaml";
    if (fs::is_regular_file(own, ec)) return own;
    const fs::path shared = fs::path(rawPath).parent_path() / "stream.yaml";
    if (fs::is_regular_file(shared, ec)) return shared.string();
    return std::string();
}

std::string YamlErrorText(const cv::Exception& e, int hiddenLines) {
    static const std::regex located(R"(^\((\d+)\): (.*)$)");
    for (const std::string& part : {e.func, e.err}) {
        std::smatch match;
        if (std::regex_match(part, match, located)) {
            const int line = std::stoi(match[1].str()) - hiddenLines;
            return "line " + std::to_string(line) + ": " + match[2].str();
        }
    }
    return e.err;
}

StreamSpec ReadSidecar(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path, kTextFileLimit);
    std::string text(bytes.begin(), bytes.end());
    const bool hasHeader = text.rfind("%YAML", 0) == 0;
    // Supplies the header OpenCV's YAML reader expects, so a hand-written sidecar can omit it.
    // These two lines are the ones subtracted from reported line numbers.
    if (!hasHeader) text = "%YAML:1.0\n---\n" + text;
    cv::FileStorage storage;
    try {
        storage.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    } catch (const cv::Exception& e) {
        Fail(path, "not valid YAML: " + YamlErrorText(e, hasHeader ? 0 : 2));
    }
    const cv::FileNode root = storage.root();
    if (!root.isMap()) Fail(path, "expected keys stream, device and flip");
    // Keys absent from the file leave the defaults of StreamSpec in place.
    StreamSpec spec;
    for (const std::string& key : root.keys()) {
        const cv::FileNode node = root[key];
        std::string value;
        if (node.isString()) value = static_cast<std::string>(node);
        else if (node.isInt()) value = std::to_string(static_cast<int>(node));
        else Fail(path, "field '" + key + "': expected a name or a number");
        const std::string origin = path + ": field '" + key + "'";
        if (key == "stream") spec.stream = ParseStream(value, origin);
        else if (key == "device") spec.device = ParseDevice(value, origin);
        else if (key == "flip") spec.flip = ParseFlip(value, origin);
        else Fail(path, "unknown field '" + key + "' (expected stream, device, flip)");
    }
    return spec;
}

// Writes names that ReadSidecar accepts again, together with the header, so line numbers in later
// errors need no correction.
void WriteSidecar(const std::string& path, zebapi::StreamType stream, zebapi::DeviceType device,
                  zebapi::FlipMode flip) {
    std::ostringstream text;
    text << "%YAML:1.0\n---\n"
         << "# How the raw frames in this directory were recorded.\n"
         << "stream: " << StreamName(stream) << "\n"
         << "device: " << DeviceName(device) << "\n"
         << "flip: " << FlipName(flip) << "\n";
    WriteFileAtomic(path, text.str());
}

std::vector<std::string> ListRawFrames(const std::string& input) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (ec || !fs::exists(status)) Fail(input, "no such file or directory");
    // A file named directly is accepted whatever its extension; the .raw filter applies only to
    // directory entries.
    if (fs::is_regular_file(status)) return {input};
    if (!fs::is_directory(status)) Fail(input, "not a raw frame file or a directory");
    std::vector<std::string> frames;
    for (const fs::directory_entry& entry : fs::directory_iterator(input, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".raw")
            frames.push_back(entry.path().string());
    }
    // If the directory cannot be opened, the iterator starts at its end and the loop is skipped,
    // so this check must precede the one for an empty list.
    if (ec) Fail(input, "cannot list directory: " + ec.message());
    if (frames.empty()) Fail(input, "directory holds no raw frames (*.raw)");
    // Directory iteration has no defined order. The sort compares characters, so frame10.raw comes
    // before frame2.raw; numbers need zero padding to sort by value.
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::string Stem(const std::string& path) { return fs::path(path).stem().string(); }

std::vector<unsigned char> ReadFileBytes(const std::string& path, std::uint64_t limit) {
    std::error_code ec;
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so it is caught here with a clearer message.
    if (fs::is_directory(path, ec)) Fail(path, "cannot read: is a directory");
    const std::uint64_t size = fs::file_size(path, ec);
    // A missing file sets ec and passes this test; fopen below then reports the system's reason.
    if (!ec && size > limit)
        Fail(path, "cannot read: " + std::to_string(size) + " bytes is too large (at most " + std::to_string(limit) + ")");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) Fail(path, std::string("cannot read: ") + std::strerror(errno));
    std::vector<unsigned char> bytes;
    unsigned char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end and on an error, and the stream must be asked which before
    // it is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) Fail(path, "cannot read: input/output error");
    return bytes;
}

std::uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) Fail(path, "cannot read: no such file");
    if (!fs::is_regular_file(status)) Fail(path, "cannot read: not a regular file");
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) Fail(path, "cannot read: " + ec.message());
    return size;
}

// Reads straight into 16-bit integers, so the file must hold samples in the machine's own byte
// order.
std::vector<std::uint16_t> ReadRawFrame(const std::string& path, const RawLayout& layout) {
    std::vector<std::uint16_t> samples(layout.Samples());
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) Fail(path, std::string("cannot read: ") + std::strerror(errno));
    const std::size_t got = std::fread(samples.data(), sizeof(std::uint16_t), samples.size(), file);
    // Trying one byte past the expected end detects a file that has grown; a short count from
    // fread detects one that has shrunk.
    const bool longer = std::fgetc(file) != EOF;
    std::fclose(file);
    // The size was checked before; a file that changed since is reported, not half used.
    if (got != samples.size() || longer) Fail(path, "file changed size while being read");
    return samples;
}

// Creates missing parent directories too, and accepts a directory that already exists.
void EnsureDirectory(const std::string& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    if (fs::exists(dir, ec)) Fail(dir, "exists and is not a directory");
    fs::create_directories(dir, ec);
    if (ec) Fail(dir, "cannot create directory: " + ec.message());
}

std::string TemporaryPathFor(const std::string& finalPath) {
    const fs::path target(finalPath);
    const std::string name = "." + target.filename().string() + ".tmp" + std::to_string(::getpid()) +
                             "_" + std::to_string(g_tempCounter++);
    return (target.parent_path() / name).string();
}

// finalPath is copied, not moved, because the order in which the two arguments are evaluated is
// unspecified.
TemporaryFile::TemporaryFile(std::string finalPath) : TemporaryFile(finalPath, TemporaryPathFor(finalPath)) {}

TemporaryFile::TemporaryFile(std::string finalPath, std::string tempPath)
    : m_final(std::move(finalPath)), m_temp(std::move(tempPath)) {
    // Registered before the file is created, so there is no moment when a signal could leave it
    // behind.
    if (!SetTemporaryInFlight(m_temp.c_str())) Fail(m_final, "cannot write: the path is too long");
}

// Removes the file before unregistering it, so a signal between the two steps still finds the
// path. Leaving a scope by exception without Commit discards the output this way.
TemporaryFile::~TemporaryFile() {
    if (!m_done) std::remove(m_temp.c_str());
    ForgetTemporaryInFlight();
}

void TemporaryFile::Commit() {
    // From here on Commit itself handles the temporary file, on success and on failure, and the
    // destructor no longer removes it.
    m_done = true;
    const bool renamed = std::rename(m_temp.c_str(), m_final.c_str()) == 0;
    // Saved at once because the remove below may overwrite errno.
    const int error = errno;
    if (!renamed) {
        std::remove(m_temp.c_str());
        Fail(m_final, std::string("cannot write: ") + std::strerror(error));
    }
}

// Either the complete content appears under the path or the previous file stays as it was. Each
// Fail throws past Commit, and the destructor of temp then cleans up.
void WriteFileAtomic(const std::string& path, const void* data, std::size_t size) {
    TemporaryFile temp(path);
    // O_EXCL makes the open fail rather than write into an existing file or through a symbolic
    // link.
    const int fd = ::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) Fail(path, std::string("cannot write: ") + std::strerror(errno));
    const char* bytes = static_cast<const char*>(data);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        const ssize_t wrote = ::write(fd, bytes, left);
        if (wrote < 0) {
            // The stop handlers are installed without SA_RESTART, so a signal can interrupt the
            // write; retrying lets a deferred stop still finish this output.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        // write may accept only part of the data: if 600 of 1000 bytes are taken, the next pass
        // continues with the remaining 400.
        bytes += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    // Some write errors surface only at close, so it is checked before the rename; an earlier
    // error takes precedence.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) Fail(path, std::string("cannot write: ") + std::strerror(error));
    temp.Commit();
}

void WriteFileAtomic(const std::string& path, const std::string& text) {
    WriteFileAtomic(path, text.data(), text.size());
}

// Encodes in memory first, so a failed encoding touches no file and the bytes take the same atomic
// path as other outputs.
void WritePngAtomic(const std::string& path, const cv::Mat& image) {
    std::vector<unsigned char> encoded;
    if (!cv::imencode(".png", image, encoded)) Fail(path, "cannot encode PNG");
    WriteFileAtomic(path, encoded.data(), encoded.size());
}

}  // namespace zebrecon

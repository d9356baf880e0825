// Fuzz target: the file library's readers of small files and command-line
// texts, each given arbitrary bytes: raw-frame sidecars (SidecarFromYaml),
// frame ranges (ParseFrameRange), the names of streams, camera models, flip
// modes, image and cloud formats and length units, the layout a raw file's
// size implies (InferLayout), and .npy images (ReadNpy, from a file). Each
// must return a value or throw IoError, nothing else, and what it returns
// must hold what it promises: a range's step is not 0 and its end not before
// its start; a parsed name's value is named again by the same text's
// parser; a layout has exactly as many samples as the file's bytes hold; a
// .npy image read back is written by EncodeNpy and read again to the same
// pixels. A sidecar the checks let through is a flat map for OpenCV's YAML
// reader too, never deeper.
//
// Sidecars go through OpenCV's YAML reader (4.6), which never returns from
// some malformed texts (" -e-\n-\n-", "...\n-"); the parser's own checks
// refuse those before the reader sees them.
//
// The target links the shared libraries as a host does.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "fuzz_yaml_depth.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/image_files.h"
#include "zebreconstruction/io/point_cloud_files.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/stream.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A file of this process for the readers that take a path.
const std::string& ScratchPath() {
    static const std::string path = "/tmp/zeb_fuzz_io_files_" + std::to_string(getpid()) + ".npy";
    return path;
}

void WriteScratch(const std::string& bytes) {
    std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A sidecar is one flat map: a text the checks let through must be no deeper
// for the YAML reader.
void Sidecar(const std::string& text) {
    zebio::StreamSpec spec;
    try {
        spec = zebio::SidecarFromYaml(text, "fuzz.yaml");
    } catch (const zebio::IoError& e) {
        if (!zebfuzz::RefusedBeforeReading(e.what(), "fuzz.yaml")) zebfuzz::ExpectReaderDepthAtMost(text, 1);
        throw;
    }
    zebfuzz::ExpectReaderDepthAtMost(text, 1);
    zebfuzz::Record(static_cast<int>(spec.stream.has_value()));
    zebfuzz::Record(static_cast<int>(spec.device.has_value()));
    zebfuzz::Record(static_cast<int>(spec.flip.has_value()));
}

void FrameRange(const std::string& text) {
    const zebio::FrameRange range = zebio::ParseFrameRange(text, "--frames");
    if (range.step == 0) Fail("a frame range with step 0");
    if (range.last && *range.last < range.first) Fail("a frame range ending before its start");
    zebfuzz::Record(range.first);
    zebfuzz::Record(range.step);
}

void Names(const std::string& text, int which) {
    switch (which) {
        case 0:
            if (zebio::ParseStream(zebio::StreamName(zebio::ParseStream(text, "s")), "s") != zebio::ParseStream(text, "s"))
                Fail("a stream name that does not name its value again");
            break;
        case 1:
            if (zebio::ParseDevice(zebio::DeviceName(zebio::ParseDevice(text, "d")), "d") != zebio::ParseDevice(text, "d"))
                Fail("a device name that does not name its value again");
            break;
        case 2:
            if (zebio::ParseFlip(zebio::FlipName(zebio::ParseFlip(text, "f")), "f") != zebio::ParseFlip(text, "f"))
                Fail("a flip name that does not name its value again");
            break;
        case 3: zebfuzz::Record(static_cast<int>(zebio::ParseImageFormat(text, "i"))); break;
        case 4: zebfuzz::Record(static_cast<int>(zebio::ParseCloudFormat(text, "c"))); break;
        default: zebfuzz::Record(static_cast<int>(zebio::ParseLengthUnit(text, "u"))); break;
    }
}

void Layout(zebfuzz::FuzzInput& in) {
    const auto stream = static_cast<zebapi::StreamType>(in.Pick(4) == 0 ? in.Int<std::int32_t>() : 5 * in.Pick(2));
    std::uint64_t bytes = in.Int<std::uint64_t>();
    if (in.Bool()) {  // usually near a size some layout has
        const auto layouts = zebio::LayoutsOf(stream);
        if (!layouts.empty())
            bytes = 2 * layouts[in.Pick(static_cast<int>(layouts.size()))].Samples() + in.Int<std::int8_t>() % 3;
    }
    const zebio::RawLayout layout = zebio::InferLayout(stream, bytes, "frame.raw");
    if (2 * layout.Samples() != bytes) Fail("a layout whose samples do not fill the file");
}

void Npy(const std::string& bytes) {
    WriteScratch(bytes);
    const cv::Mat image = zebio::ReadNpy(ScratchPath());
    zebfuzz::Record(image.rows);
    zebfuzz::Record(image.cols);
    WriteScratch(zebio::EncodeNpy(image));
    const cv::Mat again = zebio::ReadNpy(ScratchPath());
    const std::size_t size = image.total() * image.elemSize();
    if (again.type() != image.type() || again.rows != image.rows || again.cols != image.cols ||
        (size > 0 && std::memcmp(again.data, image.data, size) != 0))
        Fail("a .npy image that reads back differently");
}

// A small image of any of the three types and any content, including an
// empty one, through EncodeNpy and ReadNpy.
void NpyRoundTrip(zebfuzz::FuzzInput& in) {
    static const int kTypes[] = {CV_8UC1, CV_16UC1, CV_32FC1};
    cv::Mat image(in.Pick(17), in.Pick(17), kTypes[in.Pick(3)]);
    if (!image.empty()) in.FillBytes(image.data, image.total() * image.elemSize());
    WriteScratch(zebio::EncodeNpy(image));
    const cv::Mat again = zebio::ReadNpy(ScratchPath());
    const std::size_t size = image.total() * image.elemSize();
    if (again.type() != image.type() || again.rows != image.rows || again.cols != image.cols ||
        (size > 0 && std::memcmp(again.data, image.data, size) != 0))
        Fail("an image written by EncodeNpy that reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 5) {
            case 0: Sidecar(rest); break;
            case 1: FrameRange(rest); break;
            case 2: Names(rest.size() > 1 ? rest.substr(1) : std::string(), rest.empty() ? 0 : rest[0] % 6); break;
            case 3: {
                zebfuzz::FuzzInput in(data + 1, size - 1);
                Layout(in);
                break;
            }
            default: {
                try {
                    Npy(rest);
                } catch (const zebio::IoError& e) {
                    // Without the path, which holds the process id.
                    const std::string& problem = e.problem();
                    zebfuzz::Record(problem.data(), static_cast<long long>(problem.size()));
                }
                zebfuzz::FuzzInput in(data + 1, size - 1);
                NpyRoundTrip(in);
                break;
            }
        }
    } catch (const zebio::IoError& e) {
        const std::string message = e.what();
        zebfuzz::Record(message.data(), static_cast<long long>(message.size()));
    }
    return 0;
}

// Fuzz target: calibration files of the file library as anyone may write
// them. Half the inputs are text for CalibrationFromYaml as it stands; the
// other half are a calibration set decoded from the input (any record
// values, labels of any bytes, camera types named or not), written by
// CalibrationToYaml and then edited at one place, so that the parser also
// sees text close to a valid file. Whatever the text, the parser returns a
// set or throws IoError, nothing else. A set the writer writes reads back
// equal in every field, floats bit for bit; a parsed set is written (or
// refused, as any set) and read again to the same set. Every set goes
// through CheckCalibration and FormatFinding. A text the parser's checks let
// through is nested no deeper than the format for OpenCV's YAML reader,
// which recurses once per level.
//
// Arbitrary and edited text reaches OpenCV's YAML reader (4.6), which the
// parser hands it to after its own checks of the text: that reader never
// returns from some malformed texts (" -e-\n-\n-" and "...\n-") and throws
// std::length_error on others (" f:9\n :"), which the checks refuse or the
// parser turns into an IoError. The writer refuses, with an IoError, a set
// its reader would refuse or read back changed: counts outside their tables,
// camera types without a name, labels with a control character other than
// tab, newline and carriage return, or too long; every other set is written.
//
// The target links the shared libraries as a host does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_records.h"
#include "fuzz_yaml_depth.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"

using zebfuzz::FuzzInput;
using zebio::CalibrationSet;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void ExpectSameSet(const CalibrationSet& a, const CalibrationSet& b, const char* what) {
    const std::string binned = zebtest::RecordDifference(a.binned, b.binned);
    if (!binned.empty()) Fail(what, "binned." + binned);
    const std::string full = zebtest::RecordDifference(a.full, b.full);
    if (!full.empty()) Fail(what, "full." + full);
    if (a.device != b.device || a.stream != b.stream) Fail(what, "camera types");
}

void Check(const CalibrationSet& set) {
    for (const zebio::CalibrationFinding& f : zebio::CheckCalibration(set)) {
        const std::string line = zebio::FormatFinding(f);
        zebfuzz::Record(line.data(), static_cast<long long>(line.size()));
    }
}

// The camera types that have a name.
const zebapi::DeviceType kDevices[] = {zebapi::DEVICE_MODEL_GENERIC, zebapi::DEVICE_MODEL_1, zebapi::DEVICE_MODEL_4};
const zebapi::StreamType kStreams[] = {zebapi::STREAM_VGA_DUAL_FREQ, zebapi::STREAM_QVGA_SINGLE_FREQ};

// Whether the writer must write `set`: every count of both records describes
// entries its table holds (wiggling counts and extrinsicAdjustCount in
// 0..256), the camera types given have names, and the labels hold no
// control character but tab, newline and carriage return and fit in 4096
// bytes quoted.
bool Writable(const CalibrationSet& set) {
    const auto inside = [](int count) { return count >= 0 && count <= 256; };
    const auto text = [](const std::string& label) {
        std::size_t quoted = 2;  // in double quotes, with five characters escaped
        for (const char c : label) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            quoted += (c == '"' || c == '\\' || c == '\t' || c == '\n' || c == '\r') ? 2 : 1;
        }
        return quoted <= 4096;
    };
    for (const zebapi::CameraCalibrationParam* r : {&set.binned, &set.full})
        if (!inside(r->wigglingCount1) || !inside(r->wigglingCount2) || !inside(r->extrinsicAdjustCount) ||
            !text(r->label))
            return false;
    bool named = !set.device;
    for (const zebapi::DeviceType d : kDevices) named = named || *set.device == d;
    if (!named) return false;
    named = !set.stream;
    for (const zebapi::StreamType st : kStreams) named = named || *set.stream == st;
    return named;
}

// A label of up to 23 bytes: usually letters, digits, spaces and the
// characters YAML gives a meaning to, sometimes any byte.
std::string Label(FuzzInput& in) {
    static const char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789 .-_:#[]{},'\"\\!&*|>%@`?\t\n\r";
    const bool anyByte = in.Pick(4) == 0;
    std::string label;
    for (int n = in.Pick(24); n > 0; --n) {
        const std::uint8_t byte = in.Int<std::uint8_t>();
        label.push_back(anyByte ? static_cast<char>(byte) : kCharacters[byte % (sizeof kCharacters - 1)]);
    }
    return label;
}

// The text of `set`, or nothing when the writer refuses it, which it must
// exactly when the set is not Writable.
std::optional<std::string> Write(const CalibrationSet& set) {
    try {
        std::string text = zebio::CalibrationToYaml(set);
        if (!Writable(set)) Fail("a set the reader refuses was written", text);
        return text;
    } catch (const zebio::IoError& e) {
        if (Writable(set)) Fail("a set the reader takes was not written", e.what());
        const std::string message = e.what();
        zebfuzz::Record(message.data(), static_cast<long long>(message.size()));
        return std::nullopt;
    }
}

// Parses `text`; a set it returns must survive another write and read.
// A text the checks let through, read or refused after the YAML reader saw
// it, must be nested no deeper than the format for the reader.
void Parse(const std::string& text) {
    constexpr int kFormatDepth = 3;  // the file's map, a record, a lens block or table
    CalibrationSet set;
    try {
        set = zebio::CalibrationFromYaml(text, "fuzz.yaml");
    } catch (const zebio::IoError& e) {
        const std::string message = e.what();
        zebfuzz::Record(message.data(), static_cast<long long>(message.size()));
        if (!zebfuzz::RefusedBeforeReading(message, "fuzz.yaml")) zebfuzz::ExpectReaderDepthAtMost(text, kFormatDepth);
        return;
    }
    zebfuzz::ExpectReaderDepthAtMost(text, kFormatDepth);
    Check(set);
    // A label read from an escape or a long plain text may be one the
    // writer refuses.
    const std::optional<std::string> again = Write(set);
    if (again)
        ExpectSameSet(set, zebio::CalibrationFromYaml(*again, "again.yaml"), "a parsed set read back differently");
}

CalibrationSet DecodeSet(FuzzInput& in) {
    CalibrationSet set;
    set.binned = zebfuzz::FuzzRecord(in);
    set.full = in.Bool() ? set.binned : zebfuzz::FuzzRecord(in);
    for (zebapi::CameraCalibrationParam* r : {&set.binned, &set.full}) {
        r->label = Label(in);
        r->header1 = in.Int<std::int32_t>();
        r->auxInt = in.Int<std::int32_t>();
        r->spareCount = in.Count();
        r->spareTable[in.Int<std::uint8_t>()] = in.Float();
        r->auxMatrix[in.Pick(12)] = in.Float();
    }
    // Usually a named camera type, sometimes any value.
    if (in.Bool()) set.device = in.Pick(8) == 0 ? static_cast<zebapi::DeviceType>(in.Int<std::int32_t>()) : kDevices[in.Pick(3)];
    if (in.Bool()) set.stream = in.Pick(8) == 0 ? static_cast<zebapi::StreamType>(in.Int<std::int32_t>()) : kStreams[in.Pick(2)];
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        Parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    FuzzInput in(data + 1, size - 1);
    const CalibrationSet set = DecodeSet(in);
    Check(set);
    const std::optional<std::string> written = Write(set);
    if (!written) return 0;
    const std::string& text = *written;
    zebfuzz::Record(text.data(), static_cast<long long>(text.size()));
    ExpectSameSet(set, zebio::CalibrationFromYaml(text, "written.yaml"), "a written set read back differently");

    // One edit: a few bytes of the input replace, or are put in before, the
    // bytes at a place of the text, or the text ends there.
    std::string edited = text;
    const std::size_t at = static_cast<std::size_t>(in.Int<std::uint32_t>()) % (edited.size() + 1);
    const int kind = in.Pick(3);
    std::string bytes;
    for (int n = 1 + in.Pick(8); n > 0; --n) bytes.push_back(static_cast<char>(in.Int<std::uint8_t>()));
    if (kind == 0) edited.replace(at, bytes.size(), bytes);
    else if (kind == 1) edited.insert(at, bytes);
    else edited.resize(at);
    Parse(edited);
    return 0;
}

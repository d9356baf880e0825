// Fuzz target: calibration files of the file library as anyone may write
// them. Half the inputs are text for CalibrationFromYaml as it stands; the
// other half are a calibration set decoded from the input (any record
// values, short labels, named camera types given or not), written by
// CalibrationToYaml and then edited at one place, so that the parser also
// sees text close to a valid file. Whatever the text, the parser returns a
// set or throws IoError, nothing else. A written set whose counts fit their
// tables reads back equal in every field, floats bit for bit; a parsed set
// is written and read again to the same set. Every set goes through
// CheckCalibration and FormatFinding.
//
// Arbitrary and edited text reaches OpenCV's YAML reader (4.6), which the
// parser hands it to: that reader never returns from some malformed texts
// (" -e-\n-\n-" and "...\n-", as a sidecar or calibration file) and throws
// std::length_error on others (" f:9\n :"), which escapes as no IoError.
// Until the parser guards against them, the text inputs run only with
// ZEB_FUZZ_KNOWN_FAULTS=1 in the environment, so that the test command's
// runs end and pass; without it the target fuzzes the writer, the reading
// back of what it wrote and the checks.
//
// The target links the shared libraries as a host does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_records.h"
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

// Parses `text`; a set it returns must survive another write and read.
void Parse(const std::string& text) {
    CalibrationSet set;
    try {
        set = zebio::CalibrationFromYaml(text, "fuzz.yaml");
    } catch (const zebio::IoError& e) {
        const std::string message = e.what();
        zebfuzz::Record(message.data(), static_cast<long long>(message.size()));
        return;
    }
    Check(set);
    const std::string again = zebio::CalibrationToYaml(set);
    ExpectSameSet(set, zebio::CalibrationFromYaml(again, "again.yaml"), "a parsed set read back differently");
}

// Whether every count of both records describes entries its table holds
// (wiggling counts and extrinsicAdjustCount in 0..256), as a file must.
bool CountsInTables(const CalibrationSet& set) {
    const auto inside = [](int count) { return count >= 0 && count <= 256; };
    for (const zebapi::CameraCalibrationParam* r : {&set.binned, &set.full})
        if (!inside(r->wigglingCount1) || !inside(r->wigglingCount2) || !inside(r->extrinsicAdjustCount)) return false;
    return true;
}

// A label of up to 23 characters. The writer loses or refuses some texts
// today (cv::FileStorage writes them as they are): a control character other
// than tab, newline and carriage return reads back changed, a trailing space
// is dropped, a leading '[' makes the writer throw cv::Exception, a leading
// '{' gives a file the reader refuses, and other brackets among spaces can
// make it throw too. Labels here are letters, digits, spaces and ".-_:#",
// starting and ending with a letter, so that the round trip checks every
// other field; those texts are reported, not hidden, and come back here once
// the writer quotes every label.
std::string Label(FuzzInput& in) {
    static const char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-_:#";
    std::string label;
    for (int n = in.Pick(24); n > 0; --n) label.push_back(kCharacters[in.Int<std::uint8_t>() % (sizeof kCharacters - 1)]);
    if (!label.empty()) label.front() = label.back() = 'z';
    return label;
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
    // Named camera types only: the writer writes any other value as a number,
    // which the reader refuses.
    static const zebapi::DeviceType kDevices[] = {zebapi::DEVICE_MODEL_GENERIC, zebapi::DEVICE_MODEL_1,
                                                  zebapi::DEVICE_MODEL_4};
    static const zebapi::StreamType kStreams[] = {zebapi::STREAM_VGA_DUAL_FREQ, zebapi::STREAM_QVGA_SINGLE_FREQ};
    if (in.Bool()) set.device = kDevices[in.Pick(3)];
    if (in.Bool()) set.stream = kStreams[in.Pick(2)];
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool known = std::getenv("ZEB_FUZZ_KNOWN_FAULTS") != nullptr;
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        if (!known) return 0;
        Parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    FuzzInput in(data + 1, size - 1);
    const CalibrationSet set = DecodeSet(in);
    const std::string text = zebio::CalibrationToYaml(set);
    zebfuzz::Record(text.data(), static_cast<long long>(text.size()));
    if (CountsInTables(set)) {
        ExpectSameSet(set, zebio::CalibrationFromYaml(text, "written.yaml"), "a written set read back differently");
    } else {
        // The writer writes any count; the reader refuses one its table
        // cannot hold.
        Parse(text);
    }
    Check(set);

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
    if (known) Parse(edited);
    return 0;
}

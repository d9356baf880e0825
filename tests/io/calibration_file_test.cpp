// Calibration files: every field of both records survives a write and a
// read bit for bit, each kind of bad field is refused with a one-line
// message naming the file and the field, and text that would crash or
// mislead the YAML parser (deep nesting, repeated keys, integers beyond 32
// bits) is refused before it is parsed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>

#include "../../tools/zebrecon/demo_calibration.h"
#include "io_test_support.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/io/calibration_file.h"
#include "zebreconstruction/io/error.h"
#include "zebreconstruction/io/stream.h"

namespace {

using zebapi::CameraCalibrationParam;
using zebapi::Intrinsics;
using zebio::CalibrationFromYaml;
using zebio::CalibrationSet;
using zebio::CalibrationToYaml;
using zebio::IoError;

CalibrationSet FilledSet() {
    CalibrationSet set;
    set.binned = zebtest::FilledRecord(1);
    set.full = zebtest::FilledRecord(2);
    set.device = zebapi::DEVICE_MODEL_4;
    set.stream = zebapi::STREAM_QVGA_SINGLE_FREQ;
    return set;
}

TEST(CalibrationFile, EveryFieldSurvivesWriteAndRead) {
    const CalibrationSet written = FilledSet();
    const std::string text = CalibrationToYaml(written);
    const CalibrationSet read = CalibrationFromYaml(text, "calib.yaml");
    EXPECT_EQ(zebtest::RecordDifference(written.binned, read.binned), "") << "binned";
    EXPECT_EQ(zebtest::RecordDifference(written.full, read.full), "") << "full";
    ASSERT_TRUE(read.device && read.stream);
    EXPECT_EQ(*read.device, zebapi::DEVICE_MODEL_4);
    EXPECT_EQ(*read.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
    // Writing what was read gives the same text again.
    EXPECT_EQ(CalibrationToYaml(read), text);
}

// Non-finite values are written as YAML's special floats ("-.Inf", ".Nan")
// and read back, in the record's fields and in its tables, where the reader's
// checks must not take the sign of "-.Inf" for a sequence.
TEST(CalibrationFile, NonFiniteValuesSurviveWriteAndRead) {
    CalibrationSet written = FilledSet();
    written.binned.spareCount = 8;
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {-inf, inf, std::numeric_limits<float>::quiet_NaN(), -0.0f, -.5f};
    for (std::size_t k = 0; k < sizeof values / sizeof values[0]; ++k) {
        written.full.depthIntrinsics.k1 = values[k];
        written.binned.spareTable[3 + k] = values[k];
        const std::string text = CalibrationToYaml(written);
        CalibrationSet read;
        ASSERT_NO_THROW(read = CalibrationFromYaml(text, "calib.yaml")) << values[k];
        EXPECT_EQ(zebtest::RecordDifference(written.binned, read.binned), "") << values[k];
        EXPECT_EQ(zebtest::RecordDifference(written.full, read.full), "") << values[k];
    }
}

TEST(CalibrationFile, DefaultRecordsRoundTripAndCameraTypesAreOptional) {
    CalibrationSet written;
    const std::string text = CalibrationToYaml(written);
    EXPECT_EQ(text.find("device:"), std::string::npos);
    const CalibrationSet read = CalibrationFromYaml(text, "calib.yaml");
    EXPECT_EQ(zebtest::RecordDifference(written.full, read.full), "") << "full";
    EXPECT_EQ(zebtest::RecordDifference(written.binned, read.binned), "") << "binned";
    EXPECT_FALSE(read.device);
    EXPECT_FALSE(read.stream);
}

TEST(CalibrationFile, NumbersAreWrittenShortAndTablesUpToTheirLastEntry) {
    CalibrationSet set;
    set.full.offset2 = -230.5f;
    set.full.colorIntrinsics.cx = 962.4f;
    set.full.wigglingTable1[0] = 0.1f;
    set.full.wigglingTable1[2] = 2.0f;
    const std::string text = CalibrationToYaml(set);
    EXPECT_NE(text.find("offset2: -230.5\n"), std::string::npos) << text;
    // The newline in the search text rules out extra digits. The float nearest to 962.4 is about
    // 962.40002, so printing too many digits would fail here.
    EXPECT_NE(text.find("cx: 962.4\n"), std::string::npos);
    // Entry 1 was never set but lies before the last non-zero entry, so it is written as a zero.
    // Whole values keep their point, which marks them as real numbers and not integers.
    EXPECT_NE(text.find("wigglingTable1: [ 0.1, 0., 2. ]"), std::string::npos) << text;
}

// A label is any text: it reads back byte for byte, whatever YAML or
// OpenCV's writer would make of it unquoted.
TEST(CalibrationFile, LabelsReadBackAsWritten) {
    const std::string labels[] = {
        "", "zebrecon demo camera", "trailing space ", " leading space", "{brace", "[bracket", "[a, b]", "{a: b}",
        "\"quoted\"", "'single'", "\"", "back\\slash\\", "tab\tnewline\ncarriage\rreturn", "# not a comment",
        "a: b", "key: [1, 2] # x", "...", "---", "- item", "&anchor *alias !tag |", "%YAML:1.0",
        "\xC3\xBCn\xC3\xAF\xC3\xA7\xC3\xB8" "d\xC3\xA9 \x7F", "1.0000000000000000e+00", "12", "true",
        std::string(4093, 'x'),  // and 4094 with the "!" below: the longest
    };
    for (const std::string& label : labels) {
        SCOPED_TRACE(label.substr(0, 40));
        CalibrationSet set = FilledSet();
        set.binned.label = label;
        set.full.label = label + "!";
        std::string text;
        try {
            text = CalibrationToYaml(set);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not written: " << e.what();
            continue;
        }
        CalibrationSet read;
        const std::string error = zebio_test::ErrorOf([&] { read = CalibrationFromYaml(text, "label.yaml"); });
        ASSERT_EQ(error, "");
        EXPECT_EQ(read.binned.label, set.binned.label);
        EXPECT_EQ(read.full.label, set.full.label);
        EXPECT_EQ(zebtest::RecordDifference(set.full, read.full), "");
    }
}

// The writer refuses what its reader would refuse or read back changed,
// naming the field (and, writing a file, the file, which is not created).
TEST(CalibrationFile, RecordsTheReaderWouldRefuseAreNotWritten) {
    const struct {
        const char* name;
        void (*edit)(CalibrationSet&);
        const char* error;
    } cases[] = {
        {"count above its table", [](CalibrationSet& s) { s.binned.wigglingCount1 = 257; },
         "cannot write field 'binned.wigglingCount1': 257 is outside 0..256 (the table holds 256 entries)"},
        {"negative count", [](CalibrationSet& s) { s.full.wigglingCount2 = -1; },
         "cannot write field 'full.wigglingCount2': -1 is outside 0..256 (the table holds 256 entries)"},
        {"huge count", [](CalibrationSet& s) { s.full.extrinsicAdjustCount = 2147483647; },
         "cannot write field 'full.extrinsicAdjustCount': 2147483647 is outside 0..256 (the table holds 256 entries)"},
        {"camera model without a name", [](CalibrationSet& s) { s.device = static_cast<zebapi::DeviceType>(7); },
         "cannot write field 'device': camera model 7 has no name"},
        {"stream without a name", [](CalibrationSet& s) { s.stream = static_cast<zebapi::StreamType>(-3); },
         "cannot write field 'stream': stream -3 has no name"},
        {"control character", [](CalibrationSet& s) { s.binned.label = "a\x01z"; },
         "cannot write field 'binned.label': control character 0x01 (a text may hold tab, newline and carriage "
         "return, no other)"},
        {"escape sequence", [](CalibrationSet& s) { s.full.label = "\x1b[0m"; },
         "cannot write field 'full.label': control character 0x1b"},
        {"label too long", [](CalibrationSet& s) { s.full.label = std::string(3000, '"'); },
         "cannot write field 'full.label': 3000 bytes, longer than a text the file can hold (4094 bytes, escapes "
         "counting two)"},
    };
    const std::string path = (zebio_test::TestDir() / "calib.yaml").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationSet set = FilledSet();
        c.edit(set);
        const std::string error = zebio_test::ErrorOf([&] { CalibrationToYaml(set); });
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(zebio_test::ErrorOf([&] { zebio::WriteCalibrationFile(path, set); }), path + ": " + error);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The counts at the ends of their tables are written and read back.
    CalibrationSet edges = FilledSet();
    edges.binned.wigglingCount1 = 256;
    edges.binned.wigglingCount2 = 0;
    edges.full.extrinsicAdjustCount = 256;
    const CalibrationSet read = CalibrationFromYaml(CalibrationToYaml(edges), "edges.yaml");
    EXPECT_EQ(zebtest::RecordDifference(edges.binned, read.binned), "");
    EXPECT_EQ(zebtest::RecordDifference(edges.full, read.full), "");
}

TEST(CalibrationFile, ReadsAFileWrittenWithoutTheYamlHeader) {
    const std::string text = CalibrationToYaml(FilledSet());
    const std::string body = text.substr(text.find("---\n") + 4);
    const CalibrationSet read = CalibrationFromYaml(body, "by-hand.yaml");
    EXPECT_EQ(zebtest::RecordDifference(FilledSet().full, read.full), "") << "full";
}

// Replaces the first line matching `pattern` (a regex over one line).
std::string Edit(const std::string& text, const std::string& pattern, const std::string& replacement) {
    const std::regex line(pattern);
    // Only the first match changes. The binned record comes before the full one in the written
    // text, so a pattern found in both hits binned, as the expected messages show. Without a match
    // the text comes back unchanged.
    return std::regex_replace(text, line, replacement, std::regex_constants::format_first_only);
}

// The patterns are regular expressions and the messages plain substrings, so a message needs no
// escaping.
struct BadFieldCase {
    const char* name;
    const char* pattern;      // a line of a valid file
    const char* replacement;  // what it becomes
    const char* message;      // expected in the error, after "bad.yaml: "
};

// The replacements keep the writer's indentation, since a line's depth decides which map it
// belongs to. UnknownField adds its extra line with three spaces to stay inside the record, and
// MissingField removes the newline with the line so that no blank one is left.
const BadFieldCase kBadFields[] = {
    {"TextForNumber", "offset1: [^\\n]*", "offset1: abc", "field 'binned.offset1': expected a number"},
    {"FloatForInteger", "header0: [^\\n]*", "header0: 1.5", "field 'binned.header0': expected an integer"},
    {"NumberForText", "label: [^\\n]*", "label: 12", "field 'binned.label': expected a text"},
    {"CountAboveTable", "wigglingCount1: [^\\n]*", "wigglingCount1: 300",
     "field 'binned.wigglingCount1': 300 is outside 0..256"},
    {"NegativeCount", "extrinsicAdjustCount: [^\\n]*", "extrinsicAdjustCount: -1",
     "field 'binned.extrinsicAdjustCount': -1 is outside 0..256"},
    {"ShortFixedArray", "translation: \\[[^\\]]*\\]", "translation: [ 1.0, 2.0 ]",
     "field 'binned.translation': expected a list of exactly 3 numbers, found 2"},
    {"ScalarForArray", "fppn2: \\[[^\\]]*\\]", "fppn2: 3.0",
     "field 'binned.fppn2': expected a list of exactly 6 numbers, found a single value"},
    {"TextInArray", "auxCoeffs1: \\[[^\\]]*\\]", "auxCoeffs1: [ 1.0, x, 3.0, 4.0 ]",
     "field 'binned.auxCoeffs1[1]': expected a number"},
    {"FloatOutOfRange", "auxValue: [^\\n]*", "auxValue: 1.0e39",
     "field 'binned.auxValue': out of range for a 32-bit float"},
    {"UnknownField", "auxValue: [^\\n]*", "auxValue: 0.0\n   ofset1: 2.0", "field 'binned.ofset1': unknown field"},
    {"MissingField", "   auxInt: [^\\n]*\\n", "", "field 'binned.auxInt': missing"},
    {"MissingRecord", "\nfull:", "\nfullish:", "field 'full': missing"},
    {"LensNotAMap", "depthIntrinsics:", "depthIntrinsics: 3\n   depthIntrinsicsOld:",
     "field 'binned.depthIntrinsics': expected a map of fields"},
    {"LensFieldWrong", "      fx: [^\\n]*", "      fx: fast", "field 'binned.depthIntrinsics.fx': expected a number"},
    {"WrongFormat", "format: [^\\n]*", "format: something-else", "field 'format': expected"},
    {"WrongStream", "stream: [^\\n]*", "stream: triple", "field 'stream': unknown stream 'triple'"},
    {"BrokenSyntax", "version: 1", "version: [1, 2", "not valid YAML"},
};

class CalibrationFileBadField : public ::testing::TestWithParam<BadFieldCase> {};

TEST_P(CalibrationFileBadField, IsRefusedNamingFileAndField) {
    const BadFieldCase& c = GetParam();
    const std::string good = CalibrationToYaml(FilledSet());
    const std::string bad = Edit(good, c.pattern, c.replacement);
    // A pattern that no longer matches the writer's output would leave a valid file, and the case
    // would then fail for a misleading reason.
    ASSERT_NE(bad, good) << "the edit did not apply";
    try {
        CalibrationFromYaml(bad, "bad.yaml");
        // FAIL returns from the test without throwing, so the handler below does not catch it.
        // Only IoError is caught, and any other exception fails the test.
        FAIL() << "accepted a file with " << c.name;
    } catch (const IoError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("bad.yaml: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The parser's own errors can span several lines, so this matters most for the
        // BrokenSyntax case.
        EXPECT_EQ(message.find('\n'), std::string::npos) << "not one line: " << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationFileBadField, ::testing::ValuesIn(kBadFields),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationFile, SyntaxErrorsGiveTheLineOfTheFileAsWritten) {
    // Line 3 is badly indented; the reader adds a header line internally
    // for header-less files and must not count it.
    const std::string withHeader = "%YAML:1.0\n---\nformat: zebrecon-calibration\n  version: 1\n";
    const std::string without = "format: zebrecon-calibration\n  version: 1\n";
    for (const std::string& text : {withHeader, without}) {
        try {
            CalibrationFromYaml(text, "x.yaml");
            FAIL();
        } catch (const IoError& e) {
            // The indented version line is what the parser rejects. It is the fourth line when the
            // header is present and the second when it is not.
            const int expectedLine = text == withHeader ? 4 : 2;
            EXPECT_NE(std::string(e.what()).find("line " + std::to_string(expectedLine) + ":"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace

namespace {

// Damaged files (bytes dropped, changed or repeated at random) are read or
// refused with an IoError; nothing else escapes and nothing crashes.
TEST(CalibrationFile, DamagedFilesAreReadOrRefusedCleanly) {
    const std::string good = CalibrationToYaml(FilledSet());
    // A fixed seed makes the 400 damaged texts the same on every run, so the trial number in a
    // failure is enough to reproduce it.
    unsigned state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    // Most of these characters have a meaning in YAML or in numbers, so a single change often
    // alters the structure. The terminating zero is left out below by the `- 1`.
    const char kPieces[] = ":-[]{},'\"\n #.e0123456789abc";
    int refused = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e) {
            // The modulo needs a text that is not empty. Four edits erase at most 160 characters,
            // far fewer than two full records hold.
            const std::size_t at = next() % text.size();
            switch (next() % 3) {
                case 0: text.erase(at, 1 + next() % 40); break;
                case 1: text[at] = kPieces[next() % (sizeof kPieces - 1)]; break;
                // substr returns a copy, so the text can be inserted into itself. Near the end,
                // both it and erase stop at the last character.
                default: text.insert(at, text.substr(at, 1 + next() % 60)); break;
            }
        }
        // A damaged text that is still accepted is fine, since a changed digit can leave a valid
        // file. Its values are not checked.
        try {
            CalibrationFromYaml(text, "damaged.yaml");
        } catch (const IoError& e) {
            ++refused;
            EXPECT_EQ(std::string(e.what()).rfind("damaged.yaml: ", 0), 0u) << e.what();
        } catch (const std::exception& e) {
            // Any other exception is recorded without stopping the loop, so one run shows all the
            // trials that go wrong.
            ADD_FAILURE() << "trial " << trial << ": " << e.what();
        }
    }
    // The bound is half of the trials. It guards against a reader that accepts nearly anything and
    // would pass the checks above without refusing a thing.
    EXPECT_GT(refused, 200);  // most damage is noticed
}

}  // namespace

namespace {

// An empty result means the text was accepted. Exceptions other than IoError pass through and fail
// the calling test.
std::string RefusalOf(const std::string& text, bool sidecar = false) {
    try {
        if (sidecar) zebio::SidecarFromYaml(text, "in.yaml");
        else CalibrationFromYaml(text, "in.yaml");
    } catch (const IoError& e) {
        return e.what();
    }
    return "";
}

// Text the parser must never see: it recurses once per level and overflows
// the stack on deep nesting, whatever the YAML style. The reader takes a
// '-' as a sequence entry without a space after it (unless a digit or '.'
// follows), so a value of 200,000 dashes is as many sequences, one inside the
// other, and "k: k: k: x" (or "k:k:k:x") as maps one inside the other: both
// crashed the reader.
TEST(YamlText, NestingDeeperThanTheFormatIsRefusedBeforeParsing) {
    const std::string dashes(200000, '-');
    std::string keysOnALine, keysWithoutSpaces;
    for (int i = 0; i < 100000; ++i) {
        keysOnALine += "k: ";
        keysWithoutSpaces += "k:";
    }
    const std::string flowSeq(40000, '[');
    std::string flowMaps;
    for (int i = 0; i < 20000; ++i) flowMaps += "{a: ";
    std::string blockSeq;
    for (int i = 0; i < 20000; ++i) blockSeq += "- ";
    blockSeq += "x\n";
    std::string blockMaps;
    for (int i = 0; i < 300; ++i) blockMaps += std::string(static_cast<std::size_t>(i), ' ') + "k" + std::to_string(i) + ":\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"flow sequences", flowSeq},
        {"flow maps", "format: " + flowMaps},
        {"block sequences", blockSeq},
        {"block maps", blockMaps},
        {"one level too deep", "binned:\n  depthIntrinsics:\n    fx: [1, 2]\n"},
        {"entries as a key's value", "format: " + blockSeq},
        {"dashes as a key's value", "format: " + dashes + "\n"},
        {"dashes before a scalar", "format: " + dashes + "x\n"},
        {"dashes on a line of their own", "format:\n  " + dashes + "\n"},
        {"dashes in an entry", "- " + dashes + "5\n"},
        {"dashes, then a key", "format:\n  " + dashes + "a: 1\n"},
        {"keys on one line", "format: " + keysOnALine + "x\n"},
        {"keys on one line without spaces", "format: " + keysWithoutSpaces + "x\n"},
        {"keys in a comment", "format: x # " + keysWithoutSpaces + "\n"},
        {"keys after a quote that does not close", "format: 1\n'k: " + keysWithoutSpaces + "x\n"},
        {"keys after a quoted colon", "format: 1\n': " + keysWithoutSpaces + "x'\n"},
        {"keys in entries after a dot", "format:\n  - e\n  -. " + keysWithoutSpaces + "x\n"},
        {"keys after a quote inside a flow token", "format: [-\".5, 1]\nversion: " + keysWithoutSpaces + "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool sidecar : {false, true}) {
            const std::string error = RefusalOf(c.text, sidecar);
            EXPECT_EQ(error.rfind("in.yaml: nested deeper than the format allows (more than ", 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
    // A sidecar is one flat map; a list in it is one level too deep.
    EXPECT_NE(RefusalOf("stream: [dual]\n", true).find("nested deeper than the format allows (more than 1 level) at line 1"),
              std::string::npos);
}

TEST(YamlText, WellFormedFilesOfEveryStylePass) {
    // The writer's own style is covered by the round trips; these are the
    // styles a person may write by hand, at the format's full depth.
    const std::string good = CalibrationToYaml(CalibrationSet{});
    std::string flowLens = std::regex_replace(good, std::regex("translation: \\[[^\\]]*\\]"),
                                              "translation:\n      - 0.\n      - 0.\n      - 0.");
    EXPECT_EQ(RefusalOf(flowLens), "");
    // Negative numbers as entries at the format's full depth: the '-' of the
    // number is no sequence.
    const std::string negatives = std::regex_replace(good, std::regex("translation: \\[[^\\]]*\\]"),
                                                     "translation:\n      - -1.5\n      - -.25\n      - -3");
    EXPECT_EQ(RefusalOf(negatives), "");
    EXPECT_EQ(RefusalOf("# comment [[[[\nstream: \"du[[al\" # [[[\ndevice: generic\n", true),
              "in.yaml: field 'stream': unknown stream 'du[[al' (expected dual, single)");
    EXPECT_EQ(RefusalOf("stream: dual\r\nflip: vertical\r\n", true), "");
}

TEST(YamlText, RepeatedKeysAreRefusedNotSilentlyResolved) {
    const std::string good = CalibrationToYaml(CalibrationSet{});
    // `$1` keeps the original value on the first line, and the second gives a different one. A
    // parser that quietly took either would hide the conflict.
    const std::string twice = std::regex_replace(good, std::regex("\n   offset1: ([^\\n]*)"), "\n   offset1: $1\n   offset1: 5.0",
                                                 std::regex_constants::format_first_only);
    EXPECT_EQ(RefusalOf(twice), "in.yaml: field 'binned.offset1' appears twice (each field may be given once)");
    // The two stream keys are not next to each other, so comparing only neighbouring lines would
    // miss the repeat.
    EXPECT_EQ(RefusalOf("stream: dual\nflip: none\nstream: single\n", true),
              "in.yaml: field 'stream' appears twice (each field may be given once)");
}

// OpenCV's reader stops at a NUL byte, where the checks would go on: the
// text after it is unseen by one of them, so such a text is refused.
TEST(YamlText, ANulByteIsRefused) {
    const std::string good = CalibrationToYaml(CalibrationSet{});
    const std::size_t third = good.find('\n', good.find('\n', good.find('\n') + 1) + 1) + 1;
    std::string withNul = good;
    withNul.insert(third, std::string("a:\0", 3));
    EXPECT_EQ(RefusalOf(withNul), "in.yaml: line 4: a NUL byte (a YAML text has none)");
    EXPECT_EQ(RefusalOf(std::string("stream: dual\ndevice: x\0-\n", 25), true),
              "in.yaml: line 2: a NUL byte (a YAML text has none)");
}

// A '%' line before the document is a directive for the reader only where
// a header line or a '---' follows; otherwise, and right after the '---', it
// is content, and as deep as a line may make it.
TEST(YamlText, DirectivesNeedAHeaderOrADocumentStart) {
    std::string keys;
    for (int i = 0; i < 100000; ++i) keys += "k:";
    EXPECT_EQ(RefusalOf("%k: " + keys + "\nformat: x\n"),
              "in.yaml: line 1: a directive ('%') in a text without a '%YAML' header line or '---' after it");
    EXPECT_NE(RefusalOf("---\n%: " + keys + "\n").find("nested deeper than the format allows"), std::string::npos);
    EXPECT_EQ(RefusalOf("%TAG x\n---\nstream: dual\n", true), "");
    EXPECT_EQ(RefusalOf("%YAML:1.0\n%TAG x\nstream: dual\n", true), "");
}

TEST(YamlText, AByteOrderMarkIsSkipped) {
    const std::string good = CalibrationToYaml(CalibrationSet{});
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(RefusalOf(bom + good), "");
    // The mark is tried before the YAML header and before a bare first field, because it must be
    // gone before the reader decides whether a header is present.
    EXPECT_EQ(RefusalOf(bom + good.substr(good.find("---\n") + 4)), "");
    zebio::StreamSpec spec;
    // The assignment sits inside the macro so that the stream can be checked as well. The first
    // key must be recognised and not read with the mark stuck to it.
    EXPECT_NO_THROW(spec = zebio::SidecarFromYaml(bom + "stream: single\n", "in.yaml"));
    EXPECT_EQ(spec.stream, zebapi::STREAM_QVGA_SINGLE_FREQ);
}

TEST(YamlText, IntegersBeyond32BitsAreRefusedNotWrapped) {
    const std::string good = CalibrationToYaml(CalibrationSet{});
    const std::string huge = std::regex_replace(good, std::regex("wigglingCount1: 0"), "wigglingCount1: 99999999999999999999",
                                                std::regex_constants::format_first_only);
    EXPECT_EQ(RefusalOf(huge),
              "in.yaml: field 'binned.wigglingCount1': 99999999999999999999 does not fit a 32-bit integer (write "
              "99999999999999999999.0 if a real number is meant)");
    const std::string inTable = std::regex_replace(good, std::regex("fppn1: \\[ 0\\., "), "fppn1: [ 0., 4294967296, ",
                                                   std::regex_constants::format_first_only);
    ASSERT_NE(inTable, good);
    EXPECT_NE(RefusalOf(inTable).find("field 'binned.fppn1': 4294967296 does not fit a 32-bit integer"),
              std::string::npos);
    // However many digits a number has (a text file may hold 16 MB), it is
    // refused without a crash: a check that recursed once per digit ran out
    // of stack on tokens of some ten thousand digits.
    const std::string digits(std::size_t{1} << 22, '7');
    const struct {
        std::string token;
        const char* refusal;  // how the refusal starts
    } endless[] = {
        {digits, "in.yaml: field 'binned.wigglingCount1': 777"},
        {"-" + digits, "in.yaml: field 'binned.wigglingCount1': -777"},
        {"+" + digits, "in.yaml: field 'binned.wigglingCount1': +777"},
        {digits + "x", "in.yaml: "},  // not a number: refused by the YAML reader
    };
    for (const auto& c : endless) {
        const std::string text = std::regex_replace(good, std::regex("wigglingCount1: 0"), "wigglingCount1: " + c.token,
                                                    std::regex_constants::format_first_only);
        const std::string refusal = RefusalOf(text);
        EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal.substr(0, 200);
    }
    // The largest and smallest 32-bit integers are fine.
    const std::string edge = std::regex_replace(good, std::regex("header0: 0"), "header0: -2147483648",
                                                std::regex_constants::format_first_only);
    EXPECT_EQ(CalibrationFromYaml(edge, "e.yaml").binned.header0, -2147483647 - 1);
}

// OpenCV's reader (4.6) never returns from texts whose first document ends
// before the text does and a '-' follows, and throws std::length_error on
// some empty keys; such texts are refused, naming the file and the line,
// before it sees them. Found by fuzz_io_calibration and fuzz_io_files.
TEST(YamlText, TextsTheReaderCannotEndOnAreRefusedBeforeParsing) {
    const std::string deep(40000, '[');
    const struct {
        const char* name;
        std::string text;
        const char* error;  // after "in.yaml: "
        bool sidecar;       // also as a sidecar (a flat map: no collection in it)
    } cases[] = {
        {"after a document end", "...\n-", "line 1: '...' ends a YAML document", true},
        {"an indented document end", "  a: 1\n  ...\n-\n", "line 2: '...' ends a YAML document", true},
        {"in a map", "stream: dual\n...\n- 1\n", "line 2: '...' ends a YAML document", true},
        {"outside an indented sequence", " -e-\n-\n-", "line 2: less indented than the document's first line", true},
        {"outside an indented map", "  stream: dual\nflip: none\n", "line 2: less indented than the document's first line", true},
        {"after a flow map, same line", "{a: 1} -\n-\n-", "line 1: text after the document's top-level collection ends", false},
        {"after a flow map", "{a: 1,\n b: 2}\n-\n-\n-", "line 3: text after the document's top-level collection ends", false},
        {"after a flow list closed by a bracket after a bracket inside a token", "[a,)[]b\n-",
         "line 1: text after the document's top-level collection ends", false},
        {"after a flow list closed by a bracket after a colon", "[a,:[]b\n-",
         "line 1: text after the document's top-level collection ends", false},
        {"a directive in an indented map", "  a: 1\n%-\n  -\n", "line 2: a directive ('%') inside the document", true},
        {"a tag", "!!map {a: 1} -\n-\n-", "line 1: a YAML tag ('!')", true},
        {"a tag on a value", "a: !!str x\n", "line 1: a YAML tag ('!')", true},
        {"a second document", "stream: dual\n---\n-\n", "line 2: '---' starts a second YAML document", true},
        {"text after the start", "--- a: 1\nb: 2\n", "line 1: text after '---'", true},
        {"deep nesting after the start", "---" + deep, "line 1: text after '---'", true},
        {"an empty key", " f:9\n :", "line 2: a key is missing before ':'", true},
        {"an empty key in a sequence", "a:\n  - :\n", "line 2: a key is missing before ':'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool sidecar : {false, c.sidecar}) {
            const std::string error = RefusalOf(c.text, sidecar);
            EXPECT_EQ(error.rfind(std::string("in.yaml: ") + c.error, 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

// Whatever the reader throws becomes an IoError naming the file.
TEST(YamlText, EveryParserFailureIsAnIoError) {
    for (const std::string text : {" f:9\n :", "a: 1\n :\n", "{: 1}\n", "a: \"unterminated\n"}) {
        SCOPED_TRACE(text);
        for (bool sidecar : {false, true}) {
            try {
                if (sidecar) zebio::SidecarFromYaml(text, "in.yaml");
                else CalibrationFromYaml(text, "in.yaml");
                ADD_FAILURE() << "accepted";
            } catch (const IoError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("in.yaml: ", 0), 0u) << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not an IoError: " << e.what();
            }
        }
    }
}

// The refusals above leave every file the writer has written readable, and
// the styles a person writes by hand.
TEST(YamlText, FilesOfTheWriterAndByHandStillRead) {
    CalibrationSet defaults;
    for (const CalibrationSet& set : {FilledSet(), defaults, zebrecon::DemoCalibration()}) {
        const std::string text = CalibrationToYaml(set);
        const CalibrationSet read = CalibrationFromYaml(text, "calib.yaml");
        EXPECT_EQ(zebtest::RecordDifference(set.binned, read.binned), "");
        EXPECT_EQ(zebtest::RecordDifference(set.full, read.full), "");
        // Without the header, with "---" alone, and indented as a whole.
        const std::string body = text.substr(text.find("---\n") + 4);
        EXPECT_EQ(RefusalOf(body), "");
        EXPECT_EQ(RefusalOf("---\n" + body), "");
        EXPECT_EQ(RefusalOf("--- # calibration\n" + body), "");
        EXPECT_EQ(RefusalOf("# calibration\n%YAML:1.0\n---\n" + body), "");
        EXPECT_EQ(RefusalOf(std::regex_replace(body, std::regex("(^|\n)([^\n])"), "$1  $2")), "");
    }
    // Labels unquoted, as the writer wrote them before it quoted them.
    const std::string unquoted = std::regex_replace(CalibrationToYaml(zebrecon::DemoCalibration()),
                                                    std::regex("label: \"([^\"]*)\""), "label: $1");
    ASSERT_NE(unquoted.find("label: zebrecon demo camera (binned)\n"), std::string::npos);
    EXPECT_EQ(CalibrationFromYaml(unquoted, "old.yaml").binned.label, "zebrecon demo camera (binned)");
    for (const char* sidecar : {"%YAML:1.0\n---\n# How the raw frames were recorded.\nstream: dual\ndevice: generic\nflip: none\n",
                                "  stream: dual\n  flip: none\n", "---\nstream: single\n"})
        EXPECT_EQ(RefusalOf(sidecar, true), "") << sidecar;
    // A calibration file that is one flow map is parsed (and found incomplete).
    EXPECT_EQ(RefusalOf("{format: zebrecon-calibration,\n version: 1} # end\n"), "in.yaml: field 'binned': missing");
}

}  // namespace

// Reading and writing calibration files (YAML through cv::FileStorage). One
// field list, visited by both the writer and the reader, keeps the two in
// step: a field added to the list is written and read alike.
#include "zebreconstruction/io/calibration_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "fail.h"
#include "yaml_text.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/read_file.h"
#include "zebreconstruction/io/stream.h"

namespace zebio {
namespace {

// Turns a CalibrationSet into YAML text and back. On the way out, copies of both records pass
// through Writer into an in-memory FileStorage, and TidyNumbers shortens the numbers in the
// finished text. On the way in, ParseYaml yields a node tree and Reader checks the type, size or
// range of what it takes from it, throwing at the first mismatch. Reader also notes the names it
// was asked for, so its search for unknown fields has to come after the visits.
constexpr const char* kFormatName = "zebrecon-calibration";
constexpr int kFormatVersion = 1;

// --- the field list ------------------------------------------------------------

template <class Visitor>
void VisitLens(Visitor& v, zebapi::Intrinsics& lens) {
    // The order here is the order in the written file; reading looks fields up by name, so a file
    // may list them in another order.
    v.Float("aux0", lens.aux0);
    v.Float("aux1", lens.aux1);
    v.Float("k1", lens.k1);
    v.Float("k2", lens.k2);
    v.Float("p1", lens.p1);
    v.Float("p2", lens.p2);
    v.Float("k3", lens.k3);
    v.Float("fx", lens.fx);
    v.Float("fy", lens.fy);
    v.Float("cx", lens.cx);
    v.Float("cy", lens.cy);
    v.Int("width", lens.width);
    v.Int("height", lens.height);
}

// Instantiated with both Writer and Reader, so a visitor method used here must exist in both with
// matching parameters. Each field listed is mandatory on reading: adding or renaming one makes
// files written before the change fail as "missing" or "unknown field".
template <class Visitor>
void VisitRecord(Visitor& v, zebapi::CameraCalibrationParam& r) {
    v.Int("header0", r.header0);
    v.Int("header1", r.header1);
    v.Text("label", r.label);
    v.Map("depthIntrinsics", [&](auto& inner) { VisitLens(inner, r.depthIntrinsics); });
    v.Map("colorIntrinsics", [&](auto& inner) { VisitLens(inner, r.colorIntrinsics); });
    v.Float("offset1", r.offset1);
    v.Float("offset2", r.offset2);
    v.Float("auxValue", r.auxValue);
    // The count is stored apart from the list because the list may be shorter: with a count of 5
    // and a fifth entry of 0, at most four numbers are written.
    v.Count("wigglingCount1", r.wigglingCount1, zebapi::kWigglingTableSize);
    v.Table("wigglingTable1", r.wigglingTable1, zebapi::kWigglingTableSize);
    v.Count("wigglingCount2", r.wigglingCount2, zebapi::kWigglingTableSize);
    v.Table("wigglingTable2", r.wigglingTable2, zebapi::kWigglingTableSize);
    v.Array("fppn1", r.fppn1, 6);
    v.Array("fppn2", r.fppn2, 6);
    v.Array("auxCoeffs1", r.auxCoeffs1, 4);
    v.Array("auxCoeffs2", r.auxCoeffs2, 4);
    v.Int("auxInt", r.auxInt);
    v.Array("auxMatrix", r.auxMatrix, 12);
    v.Array("rotation", r.rotation, 9);
    v.Array("translation", r.translation, 3);
    v.Count("extrinsicAdjustCount", r.extrinsicAdjustCount, zebapi::kExtrinsicAdjustSize);
    v.Table("extrinsicAdjust", r.extrinsicAdjust, zebapi::kExtrinsicAdjustSize);
    // The spare table is carried, not interpreted: its count is not bounded.
    v.Int("spareCount", r.spareCount);
    v.Table("spareTable", r.spareTable, zebapi::kSpareTableSize);
}

// --- writing ---------------------------------------------------------------------

// The shortest decimal that reads back as exactly `value`, as a double, so
// that FileStorage prints 0.3 rather than 3.0000001192092896e-01.
// FileStorage prints a negative zero as "0.", losing its sign; it is
// passed on as the smallest negative double instead, which TidyNumbers
// turns into "-0.0".
constexpr double kNegativeZeroStandIn = -4.9406564584124654e-324;

// Tries one to nine significant digits until the text reads back as the same float. For 962.4f,
// three digits give 962, which differs, and four give 962.4, which matches.
double ShortestDecimal(float value) {
    // Infinities and NaN have no digits to shorten and go to FileStorage as they are.
    if (!std::isfinite(value)) return static_cast<double>(value);
    if (value == 0.0f && std::signbit(value)) return kNegativeZeroStandIn;
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        const float back = std::strtof(text, nullptr);
        // The result is the double nearest the short decimal, not the float widened to double; for
        // 0.3f that is the double 0.3.
        if (std::memcmp(&back, &value, sizeof value) == 0) return std::strtod(text, nullptr);
    }
    return static_cast<double>(value);  // nine digits always suffice; not reached
}

// Cannot write `field`: the writer refuses what its reader would refuse or
// read back changed. The IoError names no file; WriteCalibrationFile puts
// the file in front.
[[noreturn]] void Unwritable(const std::string& field, const std::string& what) {
    Fail("", "cannot write field '" + field + "': " + what);
}

// The longest text OpenCV's YAML writer takes as one scalar (its
// CV_FS_MAX_LEN); its reader takes one byte less once the quotes are off.
constexpr std::size_t kLongestScalar = 4096;

// `value` as a double-quoted YAML scalar that OpenCV's reader gives back
// byte for byte: quote and backslash escaped, newline, carriage return and
// tab as \n, \r, \t, every other byte as it is. OpenCV's writer leaves
// texts unquoted that then read back changed (trailing spaces dropped) or
// not at all (a leading '{' or '[' opens a collection), and its reader
// decodes \x escapes wrongly, so the other control characters, which no
// escape carries through, are refused.
std::string QuotedText(const std::string& value, const std::string& field) {
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    Unwritable(field, std::string("control character ") + code +
                                          " (a text may hold tab, newline and carriage return, no other)");
                }
                out += c;
        }
    }
    out += '"';
    if (out.size() > kLongestScalar)
        Unwritable(field, std::to_string(value.size()) + " bytes, longer than a text the file can hold (" +
                              std::to_string(kLongestScalar - 2) + " bytes, escapes counting two)");
    return out;
}

class Writer {
public:
    Writer(cv::FileStorage& fs, std::string prefix) : m_fs(fs), m_prefix(std::move(prefix)) {}
    void Int(const char* name, std::int32_t& value) { m_fs << name << static_cast<int>(value); }
    // A count beyond its table is refused: the reader would refuse the file.
    void Count(const char* name, std::int32_t& value, int capacity) {
        if (value < 0 || value > capacity)
            Unwritable(m_prefix + name, std::to_string(value) + " is outside 0.." + std::to_string(capacity) +
                                            " (the table holds " + std::to_string(capacity) + " entries)");
        Int(name, value);
    }
    void Float(const char* name, float& value) { m_fs << name << ShortestDecimal(value); }
    // FileStorage writes a text that starts and ends with a double quote as
    // it stands; cv::write keeps a leading '{' or '[' from opening a
    // collection, as operator<< would.
    void Text(const char* name, std::string& value) { cv::write(m_fs, name, QuotedText(value, m_prefix + name)); }
    template <class Fn>
    void Map(const char* name, Fn fn) {
        m_fs << name << "{";
        Writer inner(m_fs, m_prefix + name + ".");
        fn(inner);
        m_fs << "}";
    }
    void Array(const char* name, float* values, int count) { Sequence(name, values, count); }
    void Table(const char* name, float* values, int capacity) {
        // Up to the last entry that is not +0.0 (bitwise, so -0.0 is kept).
        int used = capacity;
        while (used > 0 && std::signbit(values[used - 1]) == false && values[used - 1] == 0.0f) --used;
        Sequence(name, values, used);
    }

private:
    void Sequence(const char* name, const float* values, int count) {
        m_fs << name << "[:";
        for (int i = 0; i < count; ++i) m_fs << ShortestDecimal(values[i]);
        m_fs << "]";
    }
    cv::FileStorage& m_fs;
    std::string m_prefix;
};

// The name of a camera model or stream; the reader takes names only, so a
// value without one (which the name functions give as a number) is refused.
std::string NameOrRefuse(const std::string& name, const char* field, const char* kind, int value) {
    if (name.empty() || !(std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-')) return name;
    Unwritable(field, std::string(kind) + " " + std::to_string(value) + " has no name");
}

// FileStorage prints every real with 17 significant digits
// (9.6239999999999998e+02). Each such number, which came from a float,
// is rewritten as the shortest decimal that reads back as the same float
// (962.4). Lines holding texts are left alone.
std::string TidyNumbers(const std::string& yaml) {
    static const std::regex longReal(R"(-?\d\.\d{16}e[+-]\d{2,3})");
    // A label may itself contain something that looks like a long real, and rewriting it would
    // alter the text. A new text field in the list needs its key added here.
    static const std::regex textLine(R"(^\s*(label|format|device|stream):)");
    std::string out;
    std::size_t begin = 0;
    while (begin < yaml.size()) {
        std::size_t end = yaml.find('\n', begin);
        if (end == std::string::npos) end = yaml.size();
        const std::string line = yaml.substr(begin, end - begin);
        if (std::regex_search(line, textLine)) {
            out += line;
        } else {
            std::size_t last = 0;
            for (auto it = std::sregex_iterator(line.begin(), line.end(), longReal); it != std::sregex_iterator();
                 ++it) {
                out += line.substr(last, static_cast<std::size_t>(it->position()) - last);
                const float value = static_cast<float>(std::strtod(it->str().c_str(), nullptr));
                char text[32];
                for (int digits = 1; digits <= 9; ++digits) {
                    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
                    if (std::strtof(text, nullptr) == value) break;
                }
                std::string number = text;
                // Negative zero comes out as "-0", which would be read as an integer and lose its
                // sign; "-0.0" stays a real.
                if (number.find_first_of(".e") == std::string::npos) number += ".0";
                out += number;
                last = static_cast<std::size_t>(it->position() + it->length());
            }
            // With no match on the line, last is still 0 and the whole line is copied.
            out += line.substr(last);
        }
        if (end < yaml.size()) out += '\n';
        begin = end + 1;
    }
    return out;
}

// --- reading -------------------------------------------------------------------------

class Reader {
public:
    // The prefix grows with each nested map, so an error names the full path, such as
    // binned.depthIntrinsics.fx.
    Reader(const cv::FileNode& node, std::string origin, std::string prefix)
        : m_node(node), m_origin(std::move(origin)), m_prefix(std::move(prefix)) {}

    void Int(const char* name, std::int32_t& value) {
        const cv::FileNode node = Field(name);
        // Strict on purpose of type: 640.0 is a real and is refused where 640 is accepted.
        if (!node.isInt()) Bad(name, "expected an integer");
        value = static_cast<int>(node);
    }
    void Count(const char* name, std::int32_t& value, int capacity) {
        Int(name, value);
        if (value < 0 || value > capacity)
            Bad(name, std::to_string(value) + " is outside 0.." + std::to_string(capacity) +
                          " (the table holds " + std::to_string(capacity) + " entries)");
    }
    void Float(const char* name, float& value) { value = Number(Field(name), name); }
    void Text(const char* name, std::string& value) {
        const cv::FileNode node = Field(name);
        // A label made of digits but written without quotes parses as a number and ends up here.
        if (!node.isString()) Bad(name, "expected a text in quotes");
        value = static_cast<std::string>(node);
    }
    template <class Fn>
    void Map(const char* name, Fn fn) {
        const cv::FileNode node = Field(name);
        if (!node.isMap()) Bad(name, "expected a map of fields");
        // Each map gets its own Reader and so its own set of seen names; a key valid in one map is
        // still unknown in another.
        Reader inner(node, m_origin, m_prefix + name + ".");
        fn(inner);
        inner.RefuseUnknown();
    }
    void Array(const char* name, float* values, int count) {
        const cv::FileNode node = Field(name);
        // Writer::Array never drops trailing zeros, so a shorter list is an error here, unlike in
        // Table.
        if (!node.isSeq() || static_cast<int>(node.size()) != count)
            Bad(name, "expected a list of exactly " + std::to_string(count) + " numbers" + Found(node));
        Elements(node, name, values, count);
    }
    void Table(const char* name, float* values, int capacity) {
        const cv::FileNode node = Field(name);
        if (!node.isSeq() || static_cast<int>(node.size()) > capacity)
            Bad(name, "expected a list of at most " + std::to_string(capacity) + " numbers" + Found(node));
        const int used = static_cast<int>(node.size());
        Elements(node, name, values, used);
        // Restores the zeros that Writer::Table left out, overwriting whatever the array held
        // before.
        for (int i = used; i < capacity; ++i) values[i] = 0.0f;
    }

    // Every key of the map must be one the field list visited.
    void RefuseUnknown() const {
        for (const std::string& key : m_node.keys())
            if (!m_seen.count(key)) Bad(key.c_str(), "unknown field");
    }

    [[noreturn]] void Bad(const char* name, const std::string& what) const {
        Fail(m_origin, "field '" + m_prefix + name + "': " + what);
    }

private:
    cv::FileNode Field(const char* name) {
        // Marked before the lookup, so RefuseUnknown accepts every name asked for through this
        // method.
        m_seen.insert(name);
        const cv::FileNode node = m_node[name];
        // The second test keeps a text node, even an empty one, from being reported as missing.
        if (node.empty() && !node.isString()) Bad(name, "missing");
        return node;
    }
    static std::string Found(const cv::FileNode& node) {
        if (node.isSeq()) return ", found " + std::to_string(node.size());
        return ", found a single value";
    }
    float Number(const cv::FileNode& node, const std::string& name) const {
        if (!node.isReal() && !node.isInt()) Bad(name.c_str(), "expected a number");
        // Integers are welcome in float fields, so 3 and 3.0 read alike.
        const double value = node.isInt() ? static_cast<double>(static_cast<int>(node))
                                          : static_cast<double>(node);
        // Beyond the largest float, by more than rounding would absorb.
        if (std::isfinite(value) && std::isinf(static_cast<float>(value)))
            Bad(name.c_str(), "out of range for a 32-bit float");
        // Not-a-number reads back as the plain quiet NaN, whatever its sign.
        if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
        // Infinities pass through as well; CheckCalibration reports non-finite values in the
        // fields it examines.
        return static_cast<float>(value);
    }
    void Elements(const cv::FileNode& node, const char* name, float* values, int count) const {
        for (int i = 0; i < count; ++i)
            values[i] = Number(node[i], std::string(name) + "[" + std::to_string(i) + "]");
    }

    cv::FileNode m_node;
    std::string m_origin;
    std::string m_prefix;
    std::set<std::string> m_seen;
};

}  // namespace

std::string CalibrationToYaml(const CalibrationSet& set) {
    cv::FileStorage fs(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs.writeComment(
        " Calibration of the depth/colour camera pair for zebrecon.\n"
        " binned: record for 320-wide (binned) frames; full: for 640-wide frames.\n"
        " Lengths in mm (offset1 below 100 in magnitude is taken as metres), focal\n"
        " lengths and principal points in pixels, rotation row-major depth->colour.\n"
        " Tables list their leading entries; entries left out are 0.");
    fs << "format" << kFormatName;
    fs << "version" << kFormatVersion;
    if (set.device) fs << "device" << NameOrRefuse(DeviceName(*set.device), "device", "camera model", *set.device);
    if (set.stream) fs << "stream" << NameOrRefuse(StreamName(*set.stream), "stream", "stream", *set.stream);
    Writer writer(fs, "");
    zebapi::CameraCalibrationParam binned = set.binned;
    zebapi::CameraCalibrationParam full = set.full;
    writer.Map("binned", [&](Writer& w) { VisitRecord(w, binned); });
    writer.Map("full", [&](Writer& w) { VisitRecord(w, full); });
    return TidyNumbers(fs.releaseAndGetString());
}

namespace {

CalibrationSet ParseCalibration(const std::string& text, const std::string& origin) {
    // The deepest the format goes: the file's map, a record, a lens block or table.
    constexpr int kNesting = 3;
    const YamlDocument doc = ParseYaml(text, origin, kNesting);
    const cv::FileNode& root = doc.root;
    if (!root.isMap()) Fail(origin, "expected a calibration file (keys format, binned, full)");

    CalibrationSet set;
    Reader reader(root, origin, "");
    {
        std::string format;
        reader.Text("format", format);
        if (format != kFormatName) reader.Bad("format", "expected \"" + std::string(kFormatName) + "\"");
        std::int32_t version = 0;
        reader.Int("version", version);
        if (version != kFormatVersion) reader.Bad("version", "unsupported version " + std::to_string(version));
    }
    for (const char* key : {"device", "stream"}) {
        const cv::FileNode node = root[key];
        if (node.empty()) continue;
        std::string value;
        reader.Text(key, value);
        const std::string where = origin + ": field '" + key + "'";
        if (std::strcmp(key, "device") == 0) set.device = ParseDevice(value, where);
        else set.stream = ParseStream(value, where);
    }
    reader.Map("binned", [&](Reader& r) { VisitRecord(r, set.binned); });
    reader.Map("full", [&](Reader& r) { VisitRecord(r, set.full); });
    reader.RefuseUnknown();
    return set;
}

}  // namespace

CalibrationSet CalibrationFromYaml(const std::string& text, const std::string& origin) {
    try {
        return ParseCalibration(text, origin);
    } catch (...) {
        FailFromParser(origin, 0);
    }
}

void WriteCalibrationFile(const std::string& path, const CalibrationSet& set) {
    std::string text;
    try {
        text = CalibrationToYaml(set);
    } catch (const IoError& e) {
        Fail(path, e.problem());  // nothing is written
    }
    WriteFileAtomic(path, text);
}

// The path doubles as the origin, so error messages name the file.
CalibrationSet ReadCalibrationFile(const std::string& path) { return CalibrationFromYaml(ReadTextFile(path), path); }

}  // namespace zebio

// Point-cloud files: binary little-endian PLY, ASCII PLY with float
// coordinates and binary PCD, organised or valid points only, mm or m,
// with optional colours. Each file is streamed through an atomic file in
// blocks of points, so memory stays small whatever the cloud.
#include "zebreconstruction/io/point_cloud_files.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fail.h"
#include "zebreconstruction/io/atomic_file.h"

namespace zebio {
namespace {

// Blocks of points at least as large as the atomic file's buffer go
// straight to the file, copied once.
constexpr std::size_t kBlockPoints = 32768;

// What one write works on, gathered for the format writers. The matrices are references to the
// caller's, so a Cloud must not outlive the WritePointCloud call that builds it. An empty mask
// means every point may be used; `colors` is read only when `colored` is set.
struct Cloud {
    const cv::Mat& points;
    const cv::Mat& colors;
    const cv::Mat& mask;
    bool colored;
    bool metres;  // metres: the float nearest to mm / 1000
};

// A depth of zero or below means no point. NaN fails the comparison too, while an infinite depth
// needs the explicit test.
bool ValidPoint(const float* p) {
    return p[2] > 0.0f && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Dividing in double and rounding to float once keeps the result the nearest float; 1500 mm
// becomes 1.5.
float Scaled(float mm, bool metres) {
    return metres ? static_cast<float>(static_cast<double>(mm) / 1000.0) : mm;
}

// The headers state the point count before any point is written, so this pass runs first. Its test
// must stay the same as the one in ForEachPoint, or the header would disagree with the data.
std::size_t CountValid(const Cloud& c) {
    std::size_t n = 0;
    for (int r = 0; r < c.points.rows; ++r) {
        const float* p = c.points.ptr<float>(r);
        // Rows are addressed one at a time, since each matrix may have its own row stride.
        const unsigned char* m = c.mask.empty() ? nullptr : c.mask.ptr<unsigned char>(r);
        for (int col = 0; col < c.points.cols; ++col, p += 3) n += (ValidPoint(p) && (!m || m[col])) ? 1 : 0;
    }
    return n;
}

// Visits the points to be written in row order: (x, y, z, rgb), the colour
// (0, 0, 0) when there is none or the point is invalid.
template <class Fn>
void ForEachPoint(const Cloud& c, bool validOnly, float invalidValue, Fn fn) {
    static const unsigned char kNoColor[3] = {0, 0, 0};
    for (int r = 0; r < c.points.rows; ++r) {
        const float* p = c.points.ptr<float>(r);
        const unsigned char* m = c.mask.empty() ? nullptr : c.mask.ptr<unsigned char>(r);
        const unsigned char* rgb = c.colored ? c.colors.ptr<unsigned char>(r) : nullptr;
        for (int col = 0; col < c.points.cols; ++col, p += 3) {
            if (ValidPoint(p) && (!m || m[col])) {
                // Colour bytes are passed on in stored order and the writers label them red,
                // green, blue, so `colors` must hold RGB, not OpenCV's usual BGR.
                if (c.metres) fn(Scaled(p[0], true), Scaled(p[1], true), Scaled(p[2], true), rgb ? rgb + 3 * col : kNoColor);
                else fn(p[0], p[1], p[2], rgb ? rgb + 3 * col : kNoColor);
            } else if (!validOnly) {
                // An organised cloud keeps a record for each missing point, so that the record at
                // row * cols + col still belongs to that pixel.
                fn(invalidValue, invalidValue, invalidValue, kNoColor);
            }
        }
    }
}

// PLY states only a vertex count, so the grid size of an organised cloud and the unit travel in
// the comment line. The property lines must follow the order in which the writers emit the fields.
std::string PlyHeader(const char* format, std::size_t count, const Cloud& c, const CloudWriteOptions& o) {
    std::string h = "ply\nformat ";
    h += format;
    h += " 1.0\ncomment libzebreconstruction point cloud, ";
    h += c.metres ? "metres" : "millimetres";
    if (!o.validOnly)
        h += ", organised " + std::to_string(c.points.cols) + " x " + std::to_string(c.points.rows) +
             " (no point: 0 0 0)";
    h += "\nelement vertex " + std::to_string(count) + "\nproperty float x\nproperty float y\nproperty float z\n";
    if (c.colored) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "end_header\n";
    return h;
}

// Writes fixed-size records, a block at a time.
class RecordWriter {
public:
    // The buffer holds a whole number of records, 32768 x 15 = 491520 bytes for coloured PLY. No
    // record is ever split, and the fill level meets the buffer's size exactly.
    RecordWriter(AtomicFile& file, std::size_t recordBytes) : m_file(file), m_record(recordBytes) {
        m_buffer.resize(kBlockPoints * recordBytes);
    }
    // Returns room for one record, first emptying a full buffer. The bytes may be left over from
    // an earlier block, so the caller must fill all of them before asking for the next record.
    char* Next() {
        if (m_used == m_buffer.size()) Flush();
        char* at = m_buffer.data() + m_used;
        m_used += m_record;
        return at;
    }
    // The caller must also run this after the last record: there is no destructor to write out a
    // partly filled block.
    void Flush() {
        m_file.Write(m_buffer.data(), m_used);
        m_used = 0;
    }

private:
    AtomicFile& m_file;
    std::size_t m_record;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};

void WriteBinaryPly(AtomicFile& file, const Cloud& c, const CloudWriteOptions& o) {
    const std::size_t count = o.validOnly ? CountValid(c) : c.points.total();
    file.Write(PlyHeader("binary_little_endian", count, c, o));
    // Three 4-byte floats, plus three colour bytes when there are colours, with no padding between
    // records.
    RecordWriter out(file, c.colored ? 15 : 12);
    ForEachPoint(c, o.validOnly, 0.0f, [&](float x, float y, float z, const unsigned char* rgb) {
        char* at = out.Next();
        // Copied bytewise because 15-byte records leave most floats unaligned. The host's byte
        // order goes out as it is, which is the order the header announces.
        std::memcpy(at, &x, 4);
        std::memcpy(at + 4, &y, 4);
        std::memcpy(at + 8, &z, 4);
        if (c.colored) std::memcpy(at + 12, rgb, 3);
    });
    out.Flush();
}

// The shortest decimal that reads back as the same float.
char* PrintFloat(char* at, char* end, float value) {
    return std::to_chars(at, end, value).ptr;
}

void WriteAsciiPly(AtomicFile& file, const Cloud& c, const CloudWriteOptions& o) {
    const std::size_t count = o.validOnly ? CountValid(c) : c.points.total();
    file.Write(PlyHeader("ascii", count, c, o));
    // Longest possible line: 16 for each float with its separator, 4 for each colour (a space and
    // up to three digits), and 2 to spare for the line end.
    constexpr std::size_t kLineMax = 3 * 16 + 3 * 4 + 2;
    std::vector<char> buffer(kBlockPoints * kLineMax);
    char* at = buffer.data();
    // The last position from which a full line still fits. Testing it once before each line makes
    // checks inside the line unnecessary.
    char* const limit = buffer.data() + buffer.size() - kLineMax;
    char* const end = buffer.data() + buffer.size();
    ForEachPoint(c, o.validOnly, 0.0f, [&](float x, float y, float z, const unsigned char* rgb) {
        if (at > limit) {
            file.Write(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
            at = buffer.data();
        }
        at = PrintFloat(at, end, x);
        *at++ = ' ';
        at = PrintFloat(at, end, y);
        *at++ = ' ';
        at = PrintFloat(at, end, z);
        if (c.colored)
            for (int k = 0; k < 3; ++k) {
                *at++ = ' ';
                at = std::to_chars(at, end, static_cast<unsigned>(rgb[k])).ptr;
            }
        *at++ = '\n';
    });
    // Writes the lines gathered since the last full buffer.
    file.Write(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

// Same flow as the binary PLY writer, but missing points are NaN rather than zero and the colour
// takes one packed 4-byte field.
void WritePcd(AtomicFile& file, const Cloud& c, const CloudWriteOptions& o) {
    const std::size_t count = o.validOnly ? CountValid(c) : c.points.total();
    std::string h = "# .PCD v0.7 - Point Cloud Data file format (libzebreconstruction, ";
    h += c.metres ? "metres" : "millimetres";
    h += ")\nVERSION 0.7\n";
    // The colour field is declared as a float although it carries packed integer bits, which is
    // the convention PCL readers expect.
    h += c.colored ? "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\nCOUNT 1 1 1 1\n"
                   : "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";
    // PCD keeps the grid in its header: an organised 640 x 480 cloud has WIDTH 640, HEIGHT 480 and
    // POINTS 307200. With valid points only, the cloud is a single row as wide as the count.
    h += "WIDTH " + std::to_string(o.validOnly ? count : static_cast<std::size_t>(c.points.cols)) + "\n";
    h += "HEIGHT " + std::to_string(o.validOnly ? 1 : c.points.rows) + "\n";
    h += "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + std::to_string(count) + "\nDATA binary\n";
    file.Write(h);
    RecordWriter out(file, c.colored ? 16 : 12);
    // PCL marks the missing points of an organised cloud as not-a-number.
    ForEachPoint(c, o.validOnly, std::numeric_limits<float>::quiet_NaN(),
                 [&](float x, float y, float z, const unsigned char* rgb) {
                     char* at = out.Next();
                     std::memcpy(at, &x, 4);
                     std::memcpy(at + 4, &y, 4);
                     std::memcpy(at + 8, &z, 4);
                     if (c.colored) {
                         // Packed 0x00RRGGBB in a 4-byte field, as PCL stores colour.
                         const std::uint32_t packed = (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
                         std::memcpy(at + 12, &packed, 4);
                     }
                 });
    out.Flush();
}

}  // namespace

CloudFormat ParseCloudFormat(const std::string& text, const std::string& origin) {
    if (text == "ply") return CloudFormat::kPlyBinary;
    if (text == "ply-ascii") return CloudFormat::kPlyAscii;
    if (text == "pcd") return CloudFormat::kPcd;
    Fail(origin, "unknown point-cloud format '" + text + "' (expected ply, ply-ascii, pcd)");
}

LengthUnit ParseLengthUnit(const std::string& text, const std::string& origin) {
    if (text == "mm") return LengthUnit::kMillimetre;
    if (text == "m") return LengthUnit::kMetre;
    Fail(origin, "unknown unit '" + text + "' (expected mm, m)");
}

// Both PLY variants share one extension, so the format cannot be recovered from a file name.
std::string ExtensionOf(CloudFormat format) { return format == CloudFormat::kPcd ? ".pcd" : ".ply"; }

// Checks all inputs before the output is opened, so unusable matrices are refused without starting
// a file. Empty `colors` or `mask` means there is none; otherwise their size must match the
// points, because the row loops index them without further checks.
void WritePointCloud(const std::string& path, const cv::Mat& points, const cv::Mat& colors,
                     const CloudWriteOptions& options, const cv::Mat& mask) {
    if (points.type() != CV_32FC3) Fail(path, "cannot write: the points must be three floats per pixel");
    const bool colored = !colors.empty();
    if (colored && (colors.type() != CV_8UC3 || colors.size() != points.size()))
        Fail(path, "cannot write: the colours must be three bytes per point, as many as the points");
    if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != points.size()))
        Fail(path, "cannot write: the mask must be one byte per point, as many as the points");
    const Cloud cloud{points, colors, mask, colored, options.unit == LengthUnit::kMetre};
    AtomicFile file(path);
    switch (options.format) {
        case CloudFormat::kPlyBinary: WriteBinaryPly(file, cloud, options); break;
        case CloudFormat::kPlyAscii: WriteAsciiPly(file, cloud, options); break;
        case CloudFormat::kPcd: WritePcd(file, cloud, options); break;
    }
    // Reached only when the writer returned normally; an exception on the way leaves the file
    // uncommitted.
    file.Commit();
}

}  // namespace zebio

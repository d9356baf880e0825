// Depth and infrared images as 16-bit PNG, 16-bit TIFF or NumPy .npy, and
// 8-bit pictures as PNG; encoded in memory, written atomically.
#include "zebreconstruction/io/image_files.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "fail.h"
#include "zebreconstruction/io/atomic_file.h"
#include "zebreconstruction/io/read_file.h"

namespace zebio {
namespace {

// Converts single images to and from file bytes. The writers check the pixel type, encode the
// whole image in memory and only then hand the bytes to WriteFileAtomic, so an encoding error is
// raised before any output is started. The .npy format is built and parsed by hand here, while PNG
// and TIFF go through OpenCV. ReadNpy accepts the header spelling that EncodeNpy produces, so a
// change to one must be matched in the other.
constexpr char kNpyMagic[] = "\x93NUMPY";
constexpr std::size_t kNpyMagicBytes = 6;
// Version 1.0 headers are padded so that the data starts on a multiple of 64.
constexpr std::size_t kNpyAlignment = 64;
// Large enough for any .npy of a depth image; bounds what ReadNpy accepts.
constexpr std::uint64_t kNpyLimit = std::uint64_t{1} << 31;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .npy and PLY writers assume a little-endian host");

// Shared by the writer and the reader, so both support the same types. The bar means byte order
// does not apply, the less-than sign means little-endian; nullptr marks a type that cannot be
// stored.
const char* NpyType(int type) {
    switch (type) {
        case CV_8UC1: return "|u1";
        case CV_16UC1: return "<u2";
        case CV_32FC1: return "<f4";
        default: return nullptr;
    }
}

// OpenCV can report failure by throwing or by returning false; both end as an IoError that names
// the file.
void Encode(const std::string& path, const cv::Mat& image, const char* extension, const std::vector<int>& params,
            std::vector<unsigned char>& out) {
    bool encoded = false;
    try {
        encoded = cv::imencode(extension, image, out, params);
    } catch (const cv::Exception& e) {
        Fail(path, std::string("cannot encode: ") + e.err);
    }
    if (!encoded) Fail(path, "cannot encode the image");
}

// The two dimensions of "'shape': (R, C)" in a .npy header, digits only,
// read without overflow (a number beyond 64 bits fails). False for another
// number of dimensions or anything else.
bool ParseShape(const std::string& header, std::uint64_t& rows, std::uint64_t& cols) {
    static const char kKey[] = "'shape': (";
    const std::size_t at = header.find(kKey);
    if (at == std::string::npos) return false;
    const char* p = header.data() + at + sizeof kKey - 1;
    const char* const end = header.data() + header.size();
    const auto number = [&](std::uint64_t& out) {
        const std::from_chars_result r = std::from_chars(p, end, out);
        if (r.ec != std::errc() || r.ptr == p) return false;
        p = r.ptr;
        return true;
    };
    if (!number(rows) || end - p < 2 || p[0] != ',' || p[1] != ' ') return false;
    p += 2;
    if (!number(cols)) return false;
    if (p < end && *p == ',') ++p;  // "(R, C,)" is the same tuple
    return p < end && *p == ')';
}

}  // namespace

// The match is exact and case-sensitive. `origin` is what the error message names as the source of
// the text.
ImageFormat ParseImageFormat(const std::string& text, const std::string& origin) {
    if (text == "png") return ImageFormat::kPng;
    if (text == "tiff" || text == "tif") return ImageFormat::kTiff;
    if (text == "npy") return ImageFormat::kNpy;
    Fail(origin, "unknown image format '" + text + "' (expected png, tiff, npy)");
}

std::string ExtensionOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::kTiff: return ".tiff";
        case ImageFormat::kNpy: return ".npy";
        case ImageFormat::kPng: break;
    }
    return ".png";
}

std::string EncodeNpy(const cv::Mat& image) {
    const char* descr = NpyType(image.type());
    if (!descr || image.dims != 2) Fail("", "a .npy image must be one channel of 8 or 16 unsigned bits or a float");
    std::string header = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" +
                         std::to_string(image.rows) + ", " + std::to_string(image.cols) + "), }";
    const std::size_t preamble = kNpyMagicBytes + 2 + 2;  // magic, version, header length
    const std::size_t padded = (preamble + header.size() + 1 + kNpyAlignment - 1) / kNpyAlignment * kNpyAlignment;
    header.append(padded - preamble - header.size() - 1, ' ');
    header += '\n';
    const std::size_t rowBytes = image.cols * image.elemSize();
    std::string out;
    out.reserve(padded + rowBytes * image.rows);
    out.append(kNpyMagic, kNpyMagicBytes);
    out += '\x01';
    out += '\x00';
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>(header.size() >> 8);
    out += header;
    // Row by row only when there are bytes to copy: a shape of (2^31 - 1, 0)
    // is empty, and a loop over its rows would take seconds.
    if (rowBytes > 0)
        for (int r = 0; r < image.rows; ++r) out.append(image.ptr<char>(r), rowBytes);
    return out;
}

cv::Mat ReadNpy(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path, kNpyLimit);
    const auto bad = [&](const std::string& what) { Fail(path, "not a .npy image: " + what); };
    if (bytes.size() < kNpyMagicBytes + 4 || std::memcmp(bytes.data(), kNpyMagic, kNpyMagicBytes) != 0)
        bad("no .npy signature");
    if (bytes[6] != 1) bad("format version " + std::to_string(bytes[6]) + " (only 1.0 is read)");
    const std::size_t headerBytes = bytes[8] | (static_cast<std::size_t>(bytes[9]) << 8);
    if (10 + headerBytes > bytes.size()) bad("header runs past the end of the file");
    const std::string header(bytes.begin() + 10, bytes.begin() + 10 + static_cast<std::ptrdiff_t>(headerBytes));
    int type = -1;
    for (int candidate : {CV_8UC1, CV_16UC1, CV_32FC1})
        if (header.find("'descr': '" + std::string(NpyType(candidate)) + "'") != std::string::npos) type = candidate;
    if (type < 0) bad("element type other than uint8, little-endian uint16 or float32");
    if (header.find("'fortran_order': False") == std::string::npos) bad("not in C order");
    std::uint64_t rows = 0, cols = 0;
    if (!ParseShape(header, rows, cols)) bad("not a two-dimensional array");
    // Every dimension and the data the shape needs are checked against the
    // file before the image is allocated: a header may name any shape.
    for (const std::uint64_t n : {rows, cols})
        if (n > static_cast<std::uint64_t>(INT_MAX))
            bad("shape dimension " + std::to_string(n) + " is larger than an image can be");
    const std::size_t data = 10 + headerBytes;
    const std::uint64_t have = bytes.size() - data;
    const std::uint64_t elem = type == CV_8UC1 ? 1 : type == CV_16UC1 ? 2 : 4;
    // rows and cols are below 2^31, so their product and elem times it fit 64 bits.
    const std::uint64_t need = rows * cols * elem;
    if (have != need)
        bad(std::to_string(have) + " bytes of data for the " + std::to_string(need) + " of shape (" +
            std::to_string(rows) + ", " + std::to_string(cols) + ")");
    cv::Mat image(static_cast<int>(rows), static_cast<int>(cols), type);
    if (need) std::memcpy(image.data, bytes.data() + data, need);
    return image;
}

void WriteImage(const std::string& path, const cv::Mat& image, ImageFormat format, int pngCompression) {
    // Float images are accepted for TIFF and .npy only.
    const bool floats = image.type() == CV_32FC1 && format != ImageFormat::kPng;
    if (image.type() != CV_8UC1 && image.type() != CV_16UC1 && !floats)
        Fail(path, "cannot write: not a one-channel 8- or 16-bit image (or 32-bit float, for TIFF and .npy)");
    if (format == ImageFormat::kNpy) {
        WriteFileAtomic(path, EncodeNpy(image));
        return;
    }
    std::vector<unsigned char> encoded;
    if (format == ImageFormat::kPng) {
        // Checked only for PNG; the other formats ignore the value.
        if (pngCompression < 0 || pngCompression > 9)
            Fail(path, "PNG compression " + std::to_string(pngCompression) + " is outside 0..9");
        Encode(path, image, ".png", {cv::IMWRITE_PNG_COMPRESSION, pngCompression}, encoded);
    } else {
        Encode(path, image, ".tiff", {}, encoded);
    }
    WriteFileAtomic(path, encoded.data(), encoded.size());
}

// Three-channel pictures are expected in OpenCV's BGR order, as imencode assumes. Unlike
// WriteImage, this takes no 16-bit or float data.
void WritePicture(const std::string& path, const cv::Mat& picture, int pngCompression) {
    if (picture.depth() != CV_8U || (picture.channels() != 1 && picture.channels() != 3))
        Fail(path, "cannot write: not an 8-bit picture of one or three channels");
    if (pngCompression < 0 || pngCompression > 9)
        Fail(path, "PNG compression " + std::to_string(pngCompression) + " is outside 0..9");
    std::vector<unsigned char> encoded;
    Encode(path, picture, ".png", {cv::IMWRITE_PNG_COMPRESSION, pngCompression}, encoded);
    WriteFileAtomic(path, encoded.data(), encoded.size());
}

}  // namespace zebio

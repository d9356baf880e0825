// Diagnostic files of one frame: the raw 16-bit depth dump and the numbered
// ASCII PLY point cloud, sized by the last frame operation (m_width x m_height).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "frame/checked_alloc.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

// "-2147483648 -2147483648 -2147483648\n" is the longest vertex line.
constexpr std::size_t kMaxVertexLineChars = 3 * 11 + 3;
// The first two image rows of every cloud are written as the origin.
constexpr int kBlankLeadingRows = 2;

// Truncation toward zero as "%d" prints it. Coordinates that no int can hold
// saturate, and a NaN (a ray map of a degenerate lens) prints as 0, instead of
// the undefined float-to-int conversion.
int TruncateToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

char* AppendInt(char* out, char* end, int v) {
    return std::to_chars(out, end, v).ptr;
}

}  // namespace

void ReconstructionImpl::SaveDepth(unsigned short* depth, std::string path) {
    const std::size_t count = detail::CheckedCount(m_width, m_height);
    std::FILE* file = std::fopen(path.c_str(), "wb+");
    if (file == nullptr) return;
    if (count > 0) std::fwrite(depth, sizeof(unsigned short), count, file);
    std::fflush(file);
    std::fclose(file);
}

void ReconstructionImpl::SavePointCloud(float* points, std::string baseName) {
    const std::size_t count = detail::CheckedCount(m_width, m_height);
    const std::size_t blank = detail::CheckedCount(m_width, kBlankLeadingRows);

    const std::string suffix = "_" + std::to_string(m_pointCloudFileIndex);
    ++m_pointCloudFileIndex;  // advances even when the file cannot be opened
    std::ofstream out(baseName + suffix + ".ply");

    out << "ply" << std::endl;
    out << "\t\t\tformat ascii 1.0" << std::endl;
    out << "\t\t\telement vertex " << count << std::endl;
    out << "\t\t\tproperty float x" << std::endl;
    out << "\t\t\tproperty float y" << std::endl;
    out << "\t\t\tproperty float z" << std::endl;
    out << "\t\t\telement face 0" << std::endl;
    out << "\t\t\tproperty list uchar int vertex_index" << std::endl;
    out << "\t\t\tend_header" << std::endl;

    // The whole body is formatted in memory and handed to the stream once.
    std::string body(count * kMaxVertexLineChars, '\0');
    char* const begin = body.data();
    char* const end = begin + body.size();
    char* p = begin;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < blank) {
            *p++ = '0';
            *p++ = ' ';
            *p++ = '0';
            *p++ = ' ';
            *p++ = '0';
        } else {
            p = AppendInt(p, end, TruncateToInt(points[3 * i + 0]));
            *p++ = ' ';
            p = AppendInt(p, end, TruncateToInt(points[3 * i + 1]));
            *p++ = ' ';
            p = AppendInt(p, end, TruncateToInt(points[3 * i + 2]));
        }
        *p++ = '\n';
    }
    body.resize(static_cast<std::size_t>(p - begin));
    out << body;
    out.close();
}

void ReconstructionImpl::SaveCloudPoint(unsigned short* depth, std::string baseName) {
    std::unique_ptr<float[]> points(detail::NewImage<float>(m_width, m_height, 3));
    GetCloudPoint(depth, points.get(), m_width, m_height);
    SaveDepth(depth, baseName + ".raw");
    SavePointCloud(points.get(), baseName);
}

}  // namespace zebapi

// Fuzz target: the diagnostic writers (raw depth dump, ASCII PLY point cloud
// and both together) with any frame size the instance may have last seen and
// arbitrary content, into a private temporary directory that is emptied
// after every input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "zebreconstruction/reconstruction_impl.h"

using zebapi::ReconstructionImpl;
using zebfuzz::Buffer;
using zebfuzz::FuzzInput;

namespace {

// PLY text costs about 20 bytes a point; keep one input small.
constexpr long long kMaxWriterPixels = 1 << 17;

const std::filesystem::path& WorkDir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zeb_fuzz_writers_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReconstructionImpl& r = [] () -> ReconstructionImpl& {
        auto* impl = static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
        impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        return *impl;
    }();
    FuzzInput in(data, size);
    // The writers take their size from the last frame operation, which may
    // have been given any width and height.
    r.m_width = in.Dim();
    r.m_height = in.Dim();
    r.m_binning = in.Bool() ? 2 : 1;
    const long long pixels = zebfuzz::PixelsOrFlag(r.m_width, r.m_height, 3);
    if (pixels == -2 || pixels / 3 > kMaxWriterPixels) return 0;
    const long long n = pixels > 0 ? pixels / 3 : 0;
    auto depth = Buffer<std::uint16_t>(n);
    auto points = Buffer<float>(3 * n);
    if (n > 0) {
        in.Fill(depth.get(), static_cast<std::size_t>(n));
        for (long long i = 0; i < 3 * n; ++i) points[i] = static_cast<float>(depth[(i / 3) % n]) * 0.37f - 900.0f;
        for (int k = 0; k < 4 && n > 0; ++k) points[in.Int<std::uint32_t>() % (3 * n)] = in.Float();
    }
    const bool missingDir = in.Pick(4) == 0;
    const std::filesystem::path base = missingDir ? WorkDir() / "no_such_dir" / "f" : WorkDir() / "f";
    try {
        switch (in.Pick(3)) {
            case 0: r.SaveDepth(depth.get(), base.string() + ".raw"); break;
            case 1: r.SavePointCloud(points.get(), base.string()); break;
            default: r.SaveCloudPoint(depth.get(), base.string()); break;
        }
    } catch (const std::exception&) {
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(WorkDir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
    return 0;
}

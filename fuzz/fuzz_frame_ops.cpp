// Fuzz target: the per-frame operations of the instance (depth in both
// streams, DoubleFreqDepth, GetIR, point cloud, false colour, depth-to-colour
// mapping, temperature recorder, the clean-up filters and EdgeFilter) with
// arbitrary sizes, raw content, flip modes and settings, on the built-in
// calibration of every device/stream pair, with and without tables.
//
// Input buffers are sized exactly to what each operation reads (for example
// 4 * W * H raw samples per plane), so an AddressSanitizer report means the
// library read or wrote past what it promises.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "fuzz_input.h"
#include "support/lock_probe.h"
#include "zebreconstruction/reconstruction_impl.h"

using zebapi::ReconstructionImpl;
using zebfuzz::Buffer;
using zebfuzz::FuzzInput;
using zebfuzz::PixelsOrFlag;
using zebfuzz::Touch;

namespace {

constexpr int kDepthPixelsVga = 640 * 480;

struct Config {
    int device;
    int stream;
    bool released;
};

// The instance of a configuration, in the state right after SetType (or
// after a Release). SetType builds every table, colour maps included, which
// costs more than all the operations of an input together: each
// configuration's instance is set up once and kept. The state after this
// depends only on the configuration, so a crash input reproduces on its own.
ReconstructionImpl& Configured(const Config& c) {
    static std::map<std::tuple<int, int, bool>, std::unique_ptr<ReconstructionImpl>> instances;
    std::unique_ptr<ReconstructionImpl>& slot = instances[{c.device, c.stream, c.released}];
    if (!slot) {
        slot.reset(new ReconstructionImpl());
        slot->m_tempTestFilePath =
            (std::filesystem::temp_directory_path() / "zeb_fuzz_temperature.csv").string();
        slot->SetType(static_cast<zebapi::DeviceType>(c.device), static_cast<zebapi::StreamType>(c.stream));
        if (c.released) slot->Release();
    }
    ReconstructionImpl& r = *slot;
    r.m_width = 0;
    r.m_height = 0;
    r.m_binning = 1;
    r.m_calib = r.m_calibFull;
    return r;
}

int Planes(const ReconstructionImpl& r) { return r.m_streamType == zebapi::STREAM_QVGA_SINGLE_FREQ ? 1 : 4; }

void CalculateDepth(ReconstructionImpl& r, FuzzInput& in) {
    const int w = in.Dim(), h = in.Dim();
    const long long rawCount = PixelsOrFlag(w, h, 4LL * Planes(r));
    if (rawCount == -2) return;
    auto raw = Buffer<std::uint16_t>(rawCount);
    if (rawCount > 0) in.Fill(raw.get(), static_cast<std::size_t>(rawCount), in.Bool() ? 0x3ff : 0xffff);
    unsigned short* depth = nullptr;
    try {
        r.CalculateDepth(raw.get(), &depth, w, h);
    } catch (const std::exception&) {
        zebtest::AbortUnlessParamLockFree("CalculateDepth");
    }
    if (depth != nullptr && rawCount > 0) Touch(depth, rawCount / (4LL * Planes(r)));
    delete[] depth;
}

void DoubleFreqDepth(ReconstructionImpl& r, FuzzInput& in) {
    const long long rawCount = PixelsOrFlag(r.m_width, r.m_height, 4);
    if (rawCount == -2) return;
    auto raw = Buffer<std::uint16_t>(rawCount);
    if (rawCount > 0) in.Fill(raw.get(), static_cast<std::size_t>(rawCount), 0x3ff);
    auto unused = Buffer<std::uint16_t>(0);  // the second frame is never read
    unsigned short* depth = nullptr;
    int w = -7, h = -7;
    try {
        r.DoubleFreqDepth(raw.get(), unused.get(), &depth, w, h);
    } catch (const std::exception&) {
    }
    zebfuzz::Record(w);
    zebfuzz::Record(h);
    if (depth != nullptr && rawCount > 0) Touch(depth, rawCount / 4);
    delete[] depth;
}

void GetIR(ReconstructionImpl& r, FuzzInput& in) {
    const int w = in.Dim(), h = in.Dim();
    const long long pixels = PixelsOrFlag(w, h);
    if (pixels == -2 || (pixels == -1 && w > 0 && h > 0)) return;  // reads a buffer nobody can allocate
    const long long n = pixels > 0 ? pixels : 0;
    auto raw = Buffer<std::uint16_t>(4 * n);
    auto ir = Buffer<std::uint16_t>(n);
    if (n > 0) in.Fill(raw.get(), static_cast<std::size_t>(4 * n));
    r.GetIR(raw.get(), ir.get(), w, h);
    Touch(ir.get(), n);
}

void GetCloudPoint(ReconstructionImpl& r, FuzzInput& in) {
    const int w = in.Dim(), h = in.Dim();
    r.m_binning = in.Bool() ? 2 : 1;  // left by a previous 320-wide tag-mode frame
    const long long pixels = PixelsOrFlag(w, h, 3);
    if (pixels == -2 || (pixels == -1 && w > 0 && h > 0)) return;
    const long long n = pixels > 0 ? pixels / 3 : 0;
    auto depth = Buffer<std::uint16_t>(n);
    auto points = Buffer<float>(3 * n);
    if (n > 0) in.Fill(depth.get(), static_cast<std::size_t>(n));
    r.GetCloudPoint(depth.get(), points.get(), w, h);
    Touch(points.get(), 3 * n);
}

void Convert2RGB(ReconstructionImpl& r, FuzzInput& in) {
    const int w = in.Dim(), h = in.Dim();
    r.SetCustomDistanceRange(in.Bool() ? in.Int<std::int32_t>() : in.Int<std::int16_t>(),
                             in.Bool() ? in.Int<std::int32_t>() : in.Int<std::int16_t>());
    const long long n = PixelsOrFlag(w, h, 3);
    if (n == -2) return;
    auto depth = Buffer<std::uint16_t>(n > 0 ? n / 3 : 0);
    if (n > 0) in.Fill(depth.get(), static_cast<std::size_t>(n / 3));
    unsigned char* rgb = nullptr;
    try {
        r.Convert2RGB(&rgb, depth.get(), w, h);
    } catch (const std::exception&) {
    }
    if (rgb != nullptr && n > 0) Touch(rgb, n);
    delete[] rgb;
    r.SetCustomDistanceRange(0, 7500);
}

void MapDepthToRGB(ReconstructionImpl& r, FuzzInput& in) {
    // The colour frame's own size in one call of sixteen (the whole
    // undistortion, tens of milliseconds under the sanitizers; its kernels
    // are fuzzed on small maps by fuzz_tables), otherwise any size
    // (converted only).
    int w = 1920, h = 1080;
    if (in.Pick(16) != 0) {
        w = in.Dim();
        h = in.Dim();
    }
    long long nv12Bytes = -1;
    if (w >= 0 && h >= 0) {
        const long long rows = (3LL * h) / 2;
        if (PixelsOrFlag(w, rows) == -2 || PixelsOrFlag(w, h, 3) == -2) return;
        if (PixelsOrFlag(w, h, 3) >= 0) nv12Bytes = w * rows;
    }
    auto nv12 = Buffer<unsigned char>(nv12Bytes);
    if (nv12Bytes > 0) in.FillBytes(nv12.get(), static_cast<std::size_t>(nv12Bytes));
    unsigned short* depth = new unsigned short[kDepthPixelsVga];
    unsigned short* const original = depth;
    in.Fill(depth, kDepthPixelsVga, in.Bool() ? 0x1fff : 0xffff);
    unsigned char* color = nullptr;
    int ow = -7, oh = -7;
    try {
        r.MapDepthToRGB(&color, &depth, nv12.get(), w, h, ow, oh);
    } catch (const std::exception&) {
        zebtest::AbortUnlessParamLockFree("MapDepthToRGB");
    }
    // Whatever happened, the caller's pointer must own a live array or be null:
    // a dangling pointer shows up as a double free here.
    if (color != nullptr && nv12Bytes > 0) Touch(color, 3LL * w * h);
    if (depth != nullptr && depth != original && nv12Bytes > 0) Touch(depth, 1LL * w * h);
    delete[] depth;
    delete[] color;
}

void TemperatureTest(ReconstructionImpl& r, FuzzInput& in) {
    const long long pixels = PixelsOrFlag(r.m_width, r.m_height);
    // A positive size beyond int is a frame nobody can allocate, and the
    // recorder allocates nothing that would refuse it: skip.
    if (pixels == -2 || (pixels == -1 && r.m_width > 0 && r.m_height > 0)) return;
    const long long n = pixels > 0 ? pixels : 0;
    auto raw = Buffer<std::uint16_t>(4 * n * Planes(r));
    auto depth = Buffer<std::uint16_t>(n);
    if (n > 0) {
        in.Fill(raw.get(), static_cast<std::size_t>(4 * n * Planes(r)));
        in.Fill(depth.get(), static_cast<std::size_t>(n));
    }
    r.TemperatureTest(raw.get(), depth.get());
    zebfuzz::Record(r.m_tempTestFrameCount);
}

void CleanUp(ReconstructionImpl& r, FuzzInput& in) {
    const int op = in.Pick(4);
    if (in.Bool()) {  // as if a frame operation of another size ran before
        r.m_width = in.Dim();
        r.m_height = in.Dim();
    }
    const int w = op == 3 ? in.Dim() : r.m_width;
    const int h = op == 3 ? in.Dim() : r.m_height;
    const long long pixels = PixelsOrFlag(w, h);
    if (pixels == -2) return;
    if (pixels == -1 && w > 0 && h > 0) return;
    const long long n = pixels > 0 ? pixels : 0;
    auto depth = Buffer<std::uint16_t>(n);
    if (n > 0) in.Fill(depth.get(), static_cast<std::size_t>(n), in.Bool() ? 0x1fff : 0xffff);
    try {
        switch (op) {
            case 0: r.EdgeFilterMad(depth.get()); break;
            case 1: r.OkadaFilter(depth.get()); break;
            case 2: {
                const int maxSize = in.Bool() ? in.Int<std::int32_t>() : in.Int<std::uint8_t>();
                const int maxDiff = in.Bool() ? in.Int<std::int32_t>() : in.Int<std::uint8_t>();
                r.SpeckleFilter(depth.get(), maxSize, maxDiff);
                break;
            }
            default: zebapi::EdgeFilter(depth.get(), w, h); break;
        }
    } catch (const std::exception&) {
    }
    Touch(depth.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kDevices[] = {0, 1, 4, 7};
    static const int kStreams[] = {0, 5, 3, -1};
    FuzzInput in(data, size);
    const Config c{kDevices[in.Pick(4)], kStreams[in.Pick(4)], in.Pick(8) == 0};
    ReconstructionImpl& r = Configured(c);
    r.SetFlipMode(static_cast<zebapi::FlipMode>(in.Pick(8) == 0 ? in.Int<std::int32_t>() : in.Pick(4)));
    r.OpenFilter(in.Bool());
    const int ops = 1 + in.Pick(4);
    for (int i = 0; i < ops; ++i) {
        switch (in.Pick(8)) {
            case 0: CalculateDepth(r, in); break;
            case 1: DoubleFreqDepth(r, in); break;
            case 2: GetIR(r, in); break;
            case 3: GetCloudPoint(r, in); break;
            case 4: Convert2RGB(r, in); break;
            case 5: MapDepthToRGB(r, in); break;
            case 6: TemperatureTest(r, in); break;
            default: CleanUp(r, in); break;
        }
    }
    return 0;
}

// Fuzz target: calibration records as a host may pass them, fed to what Init
// and the frame operations derive from a record, each directly on small
// sizes so that one input costs well under a millisecond under the
// sanitizers:
// - the record checks: colour lens present or absent, the extrinsics the
//   record resolves to, Pb2Structrue;
// - the colour undistortion maps of its colour lens (built as GetRgbdRt
//   builds them, on a small frame), their table, run plan and the colour
//   undistortion through them;
// - the depth-to-colour projection through the ray maps of its depth lens
//   (with and without the model-4 inversion), its extrinsics and its colour
//   pinhole;
// - the depth of a small raw frame, both streams, through frequency blocks
//   carrying its offsets and wiggling tables, with FPPN and ray-factor tables
//   of exactly as many pixels as the frame addresses, or fewer (a frame that
//   does not fit its tables must never read past them).
// Every kernel runs on every path this CPU has against its reference, and any
// difference aborts. The whole Init, at full size, is fuzzed by fuzz_init.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "depth/dual_freq.h"
#include "depth/single_freq.h"
#include "fuzz_input.h"
#include "fuzz_kernels.h"
#include "fuzz_records.h"
#include "geometry/extrinsics.h"
#include "geometry/lens_model.h"
#include "zebreconstruction/reconstruction_impl.h"

using zebapi::CameraCalibrationParam;
using zebapi::ReconstructionImpl;
using zebapi::detail::LensParams;
using zebfuzz::Buffer;
using zebfuzz::FuzzInput;
using zebfuzz::Record;

namespace {

constexpr int kMaxSide = 40;

// A lens meant for a frame of fullW x fullH, scaled to one of w x h (so that
// its principal point lands inside the small frame), or left as it is.
LensParams Scaled(LensParams lens, bool scale, int w, int h, int fullW, int fullH) {
    if (!scale) return lens;
    const float sx = static_cast<float>(w) / static_cast<float>(fullW);
    const float sy = static_cast<float>(h) / static_cast<float>(fullH);
    lens.fx *= sx;
    lens.cx *= sx;
    lens.fy *= sy;
    lens.cy *= sy;
    return lens;
}

void RecordChecks(const CameraCalibrationParam& rec) {
    static ReconstructionImpl impl;  // Pb2Structrue reads only the last frame's size
    Record(static_cast<int>(zebapi::detail::HasColorLens(rec)));
    zebapi::Intrinsics depth, color;
    impl.Pb2Structrue(depth, color, rec);
    for (const zebapi::Intrinsics* lens : {&depth, &color}) {
        Record(&lens->aux0, 11);
        Record(lens->width);
        Record(lens->height);
    }
}

void ColorMaps(const CameraCalibrationParam& rec, FuzzInput& in) {
    // Even sizes: the NV12 layout needs them.
    const int w = 2 * (1 + in.Pick(kMaxSide / 2)), h = 2 * (1 + in.Pick(kMaxSide / 2));
    const LensParams lens = Scaled(zebapi::detail::ColorLensOf(rec), in.Bool(), w, h, 1920, 1080);
    const cv::Mat K = (cv::Mat_<float>(3, 3) << lens.fx, 0.0f, lens.cx, 0.0f, lens.fy, lens.cy, 0.0f, 0.0f, 1.0f);
    const cv::Mat D = (cv::Mat_<float>(5, 1) << lens.k1, lens.k2, lens.p1, lens.p2, lens.k3);
    cv::Mat mapX, mapY;
    cv::initUndistortRectifyMap(K, D, cv::Mat::eye(3, 3, CV_32F), K, cv::Size(w, h), CV_32FC1, mapX, mapY);
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(w) * h * 3 / 2);
    in.FillBytes(nv12.data(), nv12.size());
    zebfuzz::CheckColorUndistortion(mapX, mapY, nv12.data());
}

// Ray maps of the record's depth lens over a mapWidth x mapRows grid, with
// the four inversion passes of the model-4 camera or none.
void RayMaps(const CameraCalibrationParam& rec, FuzzInput& in, int mapWidth, int mapRows, std::vector<float>& rayX,
             std::vector<float>& rayY) {
    const LensParams lens =
        Scaled(zebapi::detail::LensOf(rec.depthIntrinsics), in.Bool(), mapWidth, mapRows, 640, 480);
    const int passes = in.Bool() ? 4 : 0;
    const std::size_t n = static_cast<std::size_t>(mapWidth) * static_cast<std::size_t>(mapRows);
    rayX.assign(n, 0.0f);
    rayY.assign(n, 0.0f);
    std::vector<float> scratch(static_cast<std::size_t>(mapWidth));
    zebapi::detail::ComputeRayMaps(lens, mapWidth, mapRows, passes, rayX.data(), rayY.data(), scratch.data());
    Record(rayX.data(), static_cast<long long>(n));
    Record(rayY.data(), static_cast<long long>(n));
}

void Projection(const CameraCalibrationParam& rec, FuzzInput& in) {
    float R[9], T[3];
    zebapi::detail::ResolveExtrinsics(rec, R, T);
    Record(R, 9);
    Record(T, 3);
    zebapi::detail::DepthLayout layout;
    layout.width = 1 + in.Pick(kMaxSide);
    layout.height = 1 + in.Pick(kMaxSide);
    layout.binning = 1 + in.Pick(2);
    layout.mapWidth = (layout.width - 1) * layout.binning + 1 + in.Pick(4);
    const int mapRows = (layout.height - 1) * layout.binning + 1;
    std::vector<float> rayX, rayY;
    RayMaps(rec, in, layout.mapWidth, mapRows, rayX, rayY);
    std::vector<unsigned short> depth(static_cast<std::size_t>(layout.width) * layout.height);
    in.Fill(depth.data(), depth.size(), in.Bool() ? 0x1fff : 0xffff);
    const int outW = 1 + in.Pick(kMaxSide), outH = 1 + in.Pick(kMaxSide);
    const LensParams color = Scaled(zebapi::detail::ColorLensOf(rec), in.Bool(), outW, outH, 1920, 1080);
    const zebapi::detail::Pinhole pinhole{color.fx, color.fy, color.cx, color.cy};
    zebfuzz::CheckProjection(depth.data(), layout, rayX.data(), rayY.data(), R, T, pinhole, outW, outH);
}

// An initialised instance of the stream, for the fixed parts of its frequency
// blocks (frequencies, ranges, phase factors) and the drift model of the
// device; set up once.
ReconstructionImpl& Instance(zebapi::DeviceType device, zebapi::StreamType stream) {
    static std::map<std::pair<int, int>, std::unique_ptr<ReconstructionImpl>> instances;
    std::unique_ptr<ReconstructionImpl>& slot = instances[{device, stream}];
    if (!slot) {
        slot.reset(new ReconstructionImpl());
        slot->SetType(device, stream);
    }
    return *slot;
}

// The parts of a frequency block a record decides, as Init derives them: the
// offset (a value below 100 in size is metres when `metres`), the wiggling
// count clamped to the table, its entries (zero past the count) and the
// sampling scale the count selects.
void InstallRecordFields(zebapi::FrequencyParam& f, float offset, bool metres, int count, const float* table) {
    f.offsetMm = metres && std::fabs(offset) < 100.0f ? offset * 1000.0f : offset;
    f.wigglingCount = std::clamp(count, 0, zebapi::kWigglingTableSize);
    std::fill(f.wigglingTable, f.wigglingTable + zebapi::kWigglingTableSize, 0.0f);
    std::copy(table, table + f.wigglingCount, f.wigglingTable);
    f.wigglingScale = f.wigglingCount > 20 ? 0.02f : 0.01f;
}

// Per-pixel tables of a mapWidth-wide map, `pixels` entries each, exactly as
// large as that: FPPN polynomials of the record's coefficients and the ray
// factor 1 / sqrt(x^2 + y^2 + 1) of its depth lens's rays.
struct PixelTables {
    std::unique_ptr<float[]> fppn1, fppn2, rayCos;
};

PixelTables BuildTables(const CameraCalibrationParam& rec, FuzzInput& in, int mapWidth, long long pixels) {
    PixelTables t{Buffer<float>(pixels), Buffer<float>(pixels), Buffer<float>(pixels)};
    const int mapRows = pixels > 0 ? static_cast<int>((pixels + mapWidth - 1) / mapWidth) : 0;
    std::vector<float> rayX, rayY;
    if (mapRows > 0) RayMaps(rec, in, mapWidth, mapRows, rayX, rayY);
    for (long long i = 0; i < pixels; ++i) {
        const float x = 0.01f * static_cast<float>(i % mapWidth), y = 0.01f * static_cast<float>(i / mapWidth);
        const auto poly = [x, y](const float* c) {
            return 100.0f * (c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y);
        };
        t.fppn1[i] = poly(rec.fppn1);
        t.fppn2[i] = poly(rec.fppn2);
        const float rx = rayX[i], ry = rayY[i];
        t.rayCos[i] = 1.0f / std::sqrt(rx * rx + ry * ry + 1.0f);
    }
    return t;
}

// How many table entries a frame gets: all it addresses, or a few fewer.
long long TablePixels(FuzzInput& in, long long needed, int width) {
    switch (in.Pick(8)) {
        case 0: return 0;
        case 1: return needed - 1;
        case 2: return std::max(0LL, needed - width);
        case 3: return needed / 2;
        default: return needed;
    }
}

void Depth(const CameraCalibrationParam& rec, FuzzInput& in) {
    const bool single = in.Bool();
    ReconstructionImpl& r =
        Instance(in.Bool() ? zebapi::DEVICE_MODEL_4 : zebapi::DEVICE_MODEL_GENERIC,
                 single ? zebapi::STREAM_QVGA_SINGLE_FREQ : zebapi::STREAM_VGA_DUAL_FREQ);
    InstallRecordFields(r.m_freq1, rec.offset1, true, rec.wigglingCount1, rec.wigglingTable1);
    InstallRecordFields(r.m_freq2, rec.offset2, false, rec.wigglingCount2, rec.wigglingTable2);
    std::copy(rec.fppn1, rec.fppn1 + 6, r.m_freq1.fppn);
    std::copy(rec.fppn2, rec.fppn2 + 6, r.m_freq2.fppn);
    r.m_flipMode = static_cast<zebapi::FlipMode>(in.Pick(8) == 0 ? in.Int<std::int32_t>() : in.Pick(4));
    r.m_amplitudeThreshold = in.Pick(4) == 0 ? in.Int<std::int16_t>() : in.Pick(16);

    // Tag mode computes rows 2 onwards only.
    const int w = 1 + in.Pick(kMaxSide), h = (single ? 1 : 3) + in.Pick(kMaxSide);
    const int binning = single ? 1 : 1 + in.Pick(2);
    const long long pixels = static_cast<long long>(w) * h;
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(4 * pixels * (single ? 1 : 4)));
    in.Fill(raw.data(), raw.size(), in.Bool() ? 0x3ff : 0xffff);
    const long long tablePixels = TablePixels(in, binning * binning * pixels, w);
    const PixelTables tables = BuildTables(rec, in, binning * w, tablePixels);

    std::vector<unsigned short> ref(static_cast<std::size_t>(pixels), 0x5a5a), got(ref.size());
    if (single) {
        zebapi::detail::SingleFrame f;
        if (!zebapi::detail::PrepareSingleFrame(r, raw.data(), w, h, f)) return;
        f.fppn = tables.fppn1.get();
        f.rayCos = tables.rayCos.get();
        f.tablePixels = tablePixels;
        zebapi::detail::SingleFrameDepthReference(f, raw.data(), ref.data());
        for (zebtest::KernelPath p : zebtest::AvailablePaths()) {
            std::fill(got.begin(), got.end(), 0x5a5a);
            zebapi::detail::SingleFrameDepth(f, raw.data(), got.data(), p);
            if (got != ref) zebfuzz::Differ("SingleFrameDepth", p);
        }
    } else {
        zebapi::detail::TagFrame f;
        if (!zebapi::detail::PrepareTagFrame(r, raw.data(), w, h, r.m_amplitudeThreshold, binning, f)) return;
        f.fppn1 = tables.fppn1.get();
        f.fppn2 = tables.fppn2.get();
        f.rayCos = tables.rayCos.get();
        f.tablePixels = tablePixels;
        zebapi::detail::LastDistances last;
        zebapi::detail::TagFrameDepthReference(f, raw.data(), ref.data(), last);
        for (zebtest::KernelPath p : zebtest::AvailablePaths()) {
            std::fill(got.begin(), got.end(), 0x5a5a);
            zebapi::detail::LastDistances pathLast;
            zebapi::detail::TagFrameDepth(f, raw.data(), got.data(), pathLast, p);
            if (got != ref) zebfuzz::Differ("TagFrameDepth", p);
        }
    }
    Record(ref.data(), pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const CameraCalibrationParam rec = zebfuzz::FuzzRecord(in);
    RecordChecks(rec);
    switch (in.Pick(3)) {
        case 0: ColorMaps(rec, in); break;
        case 1: Projection(rec, in); break;
        default: Depth(rec, in); break;
    }
    return 0;
}

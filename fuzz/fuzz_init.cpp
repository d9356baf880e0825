// Fuzz target: the whole Init with arbitrary calibration records (NaN,
// infinities, huge offsets, wiggling and adjustment counts outside 0..256,
// zero focal lengths, any depth width) on every device/stream pair, followed
// by the operations that read the tables Init built: depth in both frame
// widths, DoubleFreqDepth, point clouds, depth-to-colour mapping, Undistort
// and Pb2Structrue. Init builds every table at the stream's and the colour
// camera's full size, so this is the slow target (a few inputs a second
// under the sanitizers); fuzz_calibration feeds the same records to the
// table builders and kernels directly on small sizes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "fuzz_records.h"
#include "support/lock_probe.h"
#include "zebreconstruction/reconstruction_impl.h"

using zebapi::CameraCalibrationParam;
using zebapi::ReconstructionImpl;
using zebfuzz::Buffer;
using zebfuzz::FuzzInput;
using zebfuzz::FuzzRecord;
using zebfuzz::Touch;

namespace {

void Depth(ReconstructionImpl& r, FuzzInput& in, int w, int h) {
    const int planes = r.m_streamType == zebapi::STREAM_QVGA_SINGLE_FREQ ? 1 : 4;
    const long long n = 4LL * w * h * planes;
    auto raw = Buffer<std::uint16_t>(n);
    in.Fill(raw.get(), static_cast<std::size_t>(n), 0x3ff);
    unsigned short* depth = nullptr;
    try {
        r.CalculateDepth(raw.get(), &depth, w, h);
    } catch (const std::exception&) {
        zebtest::AbortUnlessParamLockFree("CalculateDepth");
    }
    if (depth == nullptr) return;
    Touch(depth, 1LL * w * h);
    auto points = Buffer<float>(3LL * w * h);
    r.GetCloudPoint(depth, points.get(), w, h);
    Touch(points.get(), 3LL * w * h);
    // Its documented depth input, in one frame of four: registering onto the
    // whole colour frame costs more than everything else of an input.
    if (in.Pick(4) == 0 && w == 640 && h == 480) {
        auto nv12 = Buffer<unsigned char>(1920LL * 1620);
        in.FillBytes(nv12.get(), 1920 * 1620);
        unsigned char* color = nullptr;
        int ow = 0, oh = 0;
        try {
            r.MapDepthToRGB(&color, &depth, nv12.get(), 1920, 1080, ow, oh);
        } catch (const std::exception&) {
            zebtest::AbortUnlessParamLockFree("MapDepthToRGB");
        }
        if (color != nullptr) {
            Touch(color, 1920LL * 1080 * 3);
            auto colourPoints = Buffer<float>(3LL * 1920 * 1080);
            Touch(depth, 1920LL * 1080);
            r.GetCloudPoint(depth, colourPoints.get(), 1920, 1080);
            Touch(colourPoints.get(), 3LL * 1920 * 1080);
        }
        delete[] color;
    }
    delete[] depth;
    if (in.Bool()) {
        unsigned short* single = nullptr;
        int dw = 0, dh = 0;
        auto raw1 = Buffer<std::uint16_t>(4LL * r.m_width * r.m_height);
        in.Fill(raw1.get(), static_cast<std::size_t>(4LL * r.m_width * r.m_height), 0x3ff);
        r.DoubleFreqDepth(raw1.get(), nullptr, &single, dw, dh);
        Touch(single, 1LL * dw * dh);
        delete[] single;
    }
}

void UndistortSmall(ReconstructionImpl& r, FuzzInput& in) {
    const int w = in.Pick(64), h = in.Pick(64);
    const bool depthLens = in.Bool();
    const int channels = depthLens ? 1 : 3;
    auto src = Buffer<std::uint16_t>(1LL * w * h * channels);
    auto dst = Buffer<std::uint16_t>(1LL * w * h * channels);
    in.Fill(src.get(), static_cast<std::size_t>(w * h * channels));
    r.Undistort(src.get(), w, h, dst.get(), depthLens);
    Touch(dst.get(), 1LL * w * h * channels);
    if (w > 0 && h > 0) {
        cv::Mat s(h, w, CV_8UC3, cv::Scalar(1, 2, 3)), d(h, w, CV_8UC3);
        r.Undistort(s, w, h, d, in.Bool());
        Touch(d.data, 3LL * w * h);
    }
}

// One instance per device/stream pair, set up once: SetType ends with an
// Init of its own, as costly as the one of each input. The Init below
// rebuilds everything, so the state depends only on the input.
ReconstructionImpl& Instance(int device, int stream) {
    static std::map<std::pair<int, int>, std::unique_ptr<ReconstructionImpl>> instances;
    std::unique_ptr<ReconstructionImpl>& slot = instances[{device, stream}];
    if (!slot) {
        slot.reset(new ReconstructionImpl());
        slot->SetType(static_cast<zebapi::DeviceType>(device), static_cast<zebapi::StreamType>(stream));
    }
    return *slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kDevices[] = {0, 1, 4, 7};
    static const int kStreams[] = {0, 5, 3};

    FuzzInput in(data, size);
    const int device = kDevices[in.Pick(4)];
    const int stream = kStreams[in.Pick(3)];
    ReconstructionImpl& r = Instance(device, stream);
    CameraCalibrationParam binned = FuzzRecord(in);
    CameraCalibrationParam full = in.Bool() ? binned : FuzzRecord(in);
    try {
        r.Init(binned, full);
    } catch (const std::exception&) {
        zebtest::AbortUnlessParamLockFree("Init");
        return 0;
    }
    r.OpenFilter(in.Bool());
    r.SetFlipMode(static_cast<zebapi::FlipMode>(in.Pick(4)));
    zebapi::Intrinsics di, ci;
    r.Pb2Structrue(di, ci, full);

    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ) {
        Depth(r, in, 320, 240);
    } else {
        Depth(r, in, in.Bool() ? 640 : 320, in.Bool() ? 480 : 240);
    }
    UndistortSmall(r, in);
    return 0;
}

// Fuzz target: Init with arbitrary calibration records (NaN, infinities,
// huge offsets, wiggling and adjustment counts outside 0..256, zero focal
// lengths, any depth width) on every device/stream pair, followed by the
// operations that read the tables Init built: depth in both frame widths,
// DoubleFreqDepth, point clouds, depth-to-colour mapping, Undistort and
// Pb2Structrue.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "support/lock_probe.h"
#include "zebreconstruction/reconstruction_impl.h"

using zebapi::CameraCalibrationParam;
using zebapi::ReconstructionImpl;
using zebfuzz::Buffer;
using zebfuzz::FuzzInput;
using zebfuzz::Touch;

namespace {

// Overwrites every lens field straight from the input with no plausibility check, so fx or fy can
// be zero or not a number. The draws happen in array order, so reordering the list changes what an
// existing corpus input means.
void FuzzLens(zebapi::Intrinsics& lens, FuzzInput& in) {
    float* fields[] = {&lens.aux0, &lens.aux1, &lens.k1, &lens.k2, &lens.p1, &lens.p2,
                       &lens.k3,   &lens.fx,   &lens.fy, &lens.cx, &lens.cy};
    for (float* f : fields) *f = in.Float();
    // One of the two usual frame widths is chosen when Pick gives 0; the height is left arbitrary
    // either way, so width and height need not agree.
    lens.width = in.Pick(2) ? in.Dim() : (in.Bool() ? 320 : 640);
    lens.height = in.Dim();
}

// n must be positive because it is the divisor of the remainder that keeps each index inside the
// table.
void FuzzTable(float* table, int n, FuzzInput& in) {
    // A few values from the input, spread over the table, the rest 0.
    const int k = in.Pick(8);
    // At most seven entries are written. The index comes from one byte, so only the first 256
    // entries can be reached, and a repeated index keeps the later value.
    for (int i = 0; i < k; ++i) table[in.Int<std::uint8_t>() % n] = in.Float();
}

// Builds one record by drawing fields in a fixed order. The plausible lens and the identity
// rotation are written over values already drawn, so those two flags do not shift the bytes read
// by later fields.
CameraCalibrationParam FuzzRecord(FuzzInput& in) {
    CameraCalibrationParam c;
    c.header0 = in.Int<std::int32_t>();
    FuzzLens(c.depthIntrinsics, in);
    if (in.Bool()) {  // usually a plausible depth lens, so that the maths is reached
        c.depthIntrinsics.fx = c.depthIntrinsics.fy = 500.0f;
        c.depthIntrinsics.cx = 320.0f;
        c.depthIntrinsics.cy = 240.0f;
    }
    FuzzLens(c.colorIntrinsics, in);
    c.offset1 = in.Float();
    c.offset2 = in.Float();
    c.wigglingCount1 = in.Count();
    FuzzTable(c.wigglingTable1, zebapi::kWigglingTableSize, in);
    c.wigglingCount2 = in.Count();
    FuzzTable(c.wigglingTable2, zebapi::kWigglingTableSize, in);
    // A float is drawn only when Pick gives 0, so most picks leave a zero and cost little input.
    for (float& v : c.fppn1) v = in.Pick(4) ? 0.0f : in.Float();
    for (float& v : c.fppn2) v = in.Pick(4) ? 0.0f : in.Float();
    for (float& v : c.rotation) v = in.Float();
    if (in.Bool()) {
        // Indices 0, 4 and 8 are the diagonal of a 3 x 3 matrix, which makes this the identity.
        for (int i = 0; i < 9; ++i) c.rotation[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }
    for (float& v : c.translation) v = in.Float();
    c.extrinsicAdjustCount = in.Count();
    for (int i = 0; i < 3; ++i) c.extrinsicAdjust[i] = in.Pick(2) ? 0.0f : in.Float();
    return c;
}

// Runs one depth frame and feeds its result to the later stages. The array returned through depth
// belongs to this function, which must release it with delete[].
void Depth(ReconstructionImpl& r, FuzzInput& in, int w, int h) {
    const int planes = r.m_streamType == zebapi::STREAM_QVGA_SINGLE_FREQ ? 1 : 4;
    // The count is 64-bit and covers all planes: 320 x 240 with one plane gives 307200 samples,
    // 640 x 480 with four gives 4915200.
    const long long n = 4LL * w * h * planes;
    auto raw = Buffer<std::uint16_t>(n);
    in.Fill(raw.get(), static_cast<std::size_t>(n), 0x3ff);
    unsigned short* depth = nullptr;
    try {
        r.CalculateDepth(raw.get(), &depth, w, h);
    } catch (const std::exception&) {
        // An exception is an acceptable outcome for a bad record, but it must not leave the
        // parameter lock held.
        zebtest::AbortUnlessParamLockFree("CalculateDepth");
    }
    if (depth == nullptr) return;
    Touch(depth, 1LL * w * h);
    auto points = Buffer<float>(3LL * w * h);
    r.GetCloudPoint(depth, points.get(), w, h);
    Touch(points.get(), 3LL * w * h);
    if (in.Bool() && w == 640 && h == 480) {  // its documented depth input
        // NV12 needs 1080 luma rows plus 540 rows of interleaved chroma, hence 1620 rows of 1920
        // bytes.
        auto nv12 = Buffer<unsigned char>(1920LL * 1620);
        in.FillBytes(nv12.get(), 1920 * 1620);
        unsigned char* color = nullptr;
        int ow = 0, oh = 0;
        try {
            r.MapDepthToRGB(&color, &depth, nv12.get(), 1920, 1080, ow, oh);
        } catch (const std::exception&) {
            zebtest::AbortUnlessParamLockFree("MapDepthToRGB");
        }
        // A colour image means the mapping went through, and depth then refers to a 1920 x 1080
        // array, so the second point cloud uses that size instead of w and h.
        if (color != nullptr) {
            Touch(color, 1920LL * 1080 * 3);
            auto colourPoints = Buffer<float>(3LL * 1920 * 1080);
            Touch(depth, 1920LL * 1080);
            r.GetCloudPoint(depth, colourPoints.get(), 1920, 1080);
            Touch(colourPoints.get(), 3LL * 1920 * 1080);
        }
        delete[] color;
    }
    // MapDepthToRGB receives the address of depth and may replace the array, so this releases
    // whichever one is current.
    delete[] depth;
    if (in.Bool()) {
        unsigned short* single = nullptr;
        int dw = 0, dh = 0;
        // Sized from the instance's current frame size, which is what DoubleFreqDepth works on,
        // and not from w and h.
        auto raw1 = Buffer<std::uint16_t>(4LL * r.m_width * r.m_height);
        in.Fill(raw1.get(), static_cast<std::size_t>(4LL * r.m_width * r.m_height), 0x3ff);
        r.DoubleFreqDepth(raw1.get(), nullptr, &single, dw, dh);
        Touch(single, 1LL * dw * dh);
        delete[] single;
    }
}

// Sides run from 0 to 63, so empty images reach the raw-buffer overload; the cv::Mat overload
// below gets positive sizes only.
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
        // A newly created cv::Mat has no padding between rows, so its pixels can be read as one
        // block of 3 * w * h bytes.
        Touch(d.data, 3LL * w * h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kDevices[] = {0, 1, 4, 7};
    static const int kStreams[] = {0, 5, 3};
    // The instance outlives a single input, because building it and its defaults each time would
    // be slow.
    static ReconstructionImpl& r =
        *static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    // No table entry is -1, so the first input always goes through SetType.
    static int lastDevice = -1, lastStream = -1;

    FuzzInput in(data, size);
    const int device = kDevices[in.Pick(4)];
    const int stream = kStreams[in.Pick(3)];
    if (device != lastDevice || stream != lastStream) {
        // Stores the types (and builds the defaults); the Init below rebuilds
        // everything, so the state depends only on this input.
        r.SetType(static_cast<zebapi::DeviceType>(device), static_cast<zebapi::StreamType>(stream));
        lastDevice = device;
        lastStream = stream;
    }
    CameraCalibrationParam binned = FuzzRecord(in);
    CameraCalibrationParam full = in.Bool() ? binned : FuzzRecord(in);
    try {
        r.Init(binned, full);
    } catch (const std::exception&) {
        zebtest::AbortUnlessParamLockFree("Init");
        // Without a completed Init the tables may not match this record, so the operations that
        // read them are skipped.
        return 0;
    }
    r.OpenFilter(in.Bool());
    r.SetFlipMode(static_cast<zebapi::FlipMode>(in.Pick(4)));
    zebapi::Intrinsics di, ci;
    r.Pb2Structrue(di, ci, full);

    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ) {
        Depth(r, in, 320, 240);
    } else {
        // Width and height are drawn separately, so mixed sizes such as 640 x 240 are tried too.
        Depth(r, in, in.Bool() ? 640 : 320, in.Bool() ? 480 : 240);
    }
    UndistortSmall(r, in);
    return 0;
}

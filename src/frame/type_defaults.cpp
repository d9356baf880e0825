// SetType: stores the camera model and stream layout, installs the built-in
// default calibration of that combination and initialises with it.
#include <algorithm>
#include <iterator>

#include "frame/stream_geometry.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

constexpr int kDefaultWiggling1Count = 39;
constexpr int kDefaultWiggling2Count = 31;

// One built-in calibration. The lens is a neutral pinhole of about 70 x 55
// degrees field of view with the principal point at the centre of the frame
// the set is made for (`frameWidth`); distortion, FPPN and wiggling are zero.
struct DefaultSet {
    DeviceType device;    // DEVICE_MODEL_GENERIC marks the catch-all set
    bool singleFreq;      // stream of the set (ignored by the catch-all set)
    bool anyStream;       // the catch-all set serves both streams
    int frameWidth;       // frame width the intrinsic matrix describes
    float offset1Mm;
    float offset2Mm;
    float intrinsic[9];   // row-major; entries 0, 2, 4, 5 are fx, cx, fy, cy
    float distortion[5];  // k1, k2, p1, p2, k3
    float fppn1[6];
    float fppn2[6];
    float wiggling1[kDefaultWiggling1Count];
    float wiggling2[kDefaultWiggling2Count];
};

// fx = 320 / tan(35 deg), fy = 240 / tan(27.5 deg) for a 640 x 480 frame;
// half of each for 320 x 240.
constexpr float kVgaFx = 457.0f;
constexpr float kVgaFy = 461.0f;
constexpr float kQvgaFx = kVgaFx / 2.0f;
constexpr float kQvgaFy = kVgaFy / 2.0f;

// The generic set comes last: it takes every combination the others do not.
const DefaultSet kDefaultSets[] = {
    {DEVICE_MODEL_1, true, false, detail::kQvgaWidth, -1502.333f, -1502.333f,
     {kQvgaFx, 0.0f, 160.0f, 0.0f, kQvgaFy, 120.0f, 0.0f, 0.0f, 1.0f}, {}, {}, {}, {}, {}},
    {DEVICE_MODEL_1, false, false, detail::kVgaWidth, -303.0f, -434.0f,
     {kVgaFx, 0.0f, 320.0f, 0.0f, kVgaFy, 240.0f, 0.0f, 0.0f, 1.0f}, {}, {}, {}, {}, {}},
    {DEVICE_MODEL_4, true, false, detail::kQvgaWidth, -1926.0f, -1926.0f,
     {kQvgaFx, 0.0f, 160.0f, 0.0f, kQvgaFy, 120.0f, 0.0f, 0.0f, 1.0f}, {}, {}, {}, {}, {}},
    {DEVICE_MODEL_GENERIC, false, true, detail::kVgaWidth, -714.0f, -815.0f,
     {kVgaFx, 0.0f, 320.0f, 0.0f, kVgaFy, 240.0f, 0.0f, 0.0f, 1.0f}, {}, {}, {}, {}, {}},
};

const DefaultSet& PickDefaultSet(DeviceType device, StreamType stream) {
    const bool single = detail::IsSingleFreq(stream);
    for (const DefaultSet& set : kDefaultSets) {
        if (set.anyStream) return set;
        if (set.device == device && set.singleFreq == single) return set;
    }
    return kDefaultSets[std::size(kDefaultSets) - 1];
}

}  // namespace

void ReconstructionImpl::SetType(DeviceType device, StreamType stream) {
    m_deviceType = device;
    m_streamType = stream;
    const DefaultSet& set = PickDefaultSet(device, stream);

    m_calibFull = CameraCalibrationParam();
    m_calibBinned = CameraCalibrationParam();

    // The catch-all set also serves the other stream; its pinhole is scaled
    // to that stream's frame so the principal point stays at the centre.
    const float scale = static_cast<float>(detail::GeometryOf(stream).width) /
                        static_cast<float>(set.frameWidth);
    Intrinsics& lens = m_calibFull.depthIntrinsics;
    lens.fx = set.intrinsic[0] * scale;
    lens.fy = set.intrinsic[4] * scale;
    lens.cx = set.intrinsic[2] * scale;
    lens.cy = set.intrinsic[5] * scale;
    lens.k1 = set.distortion[0];
    lens.k2 = set.distortion[1];
    lens.p1 = set.distortion[2];
    lens.p2 = set.distortion[3];
    lens.k3 = set.distortion[4];
    m_calibFull.offset1 = set.offset1Mm;
    m_calibFull.offset2 = set.offset2Mm;
    m_calibFull.wigglingCount1 = kDefaultWiggling1Count;
    std::copy(std::begin(set.wiggling1), std::end(set.wiggling1), m_calibFull.wigglingTable1);
    m_calibFull.wigglingCount2 = kDefaultWiggling2Count;
    std::copy(std::begin(set.wiggling2), std::end(set.wiggling2), m_calibFull.wigglingTable2);
    std::copy(std::begin(set.fppn1), std::end(set.fppn1), m_calibFull.fppn1);
    std::copy(std::begin(set.fppn2), std::end(set.fppn2), m_calibFull.fppn2);

    m_calibBinned = m_calibFull;
    Init(m_calibBinned, m_calibFull);
}

}  // namespace zebapi

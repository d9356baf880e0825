// SetType: the four built-in default sets and the Init they end with.
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

// Checks that SetType alone leaves an instance initialised: default calibration in all three
// records, per-frequency values derived from it, and ray tables that fit the stream's frame. Each
// row pairs a device and stream number with the offsets, frame size and frequencies expected for
// them, and one parameterised test runs every row. A second test first installs a host calibration
// through Init and then confirms that a later SetType replaces it.
struct TypeCase {
    int device;
    int stream;
    float offset1, offset2;  // mm
    int width, height, freq1, freq2;
};

class BuiltInDefaults : public ::testing::TestWithParam<TypeCase> {};

TEST_P(BuiltInDefaults, InstallAndInitialise) {
    const TypeCase& p = GetParam();
    auto impl = zebtest::NewImpl();
    // Starts from 2 so that the 1 expected below must have been written by the call.
    impl->m_binning = 2;
    // The rows hold plain integers so that numbers such as 7 and -1 can be passed too. Those
    // expect the same offsets as device 0, yet m_deviceType must keep the number given.
    impl->SetType(static_cast<zebapi::DeviceType>(p.device), static_cast<zebapi::StreamType>(p.stream));
    EXPECT_EQ(impl->m_deviceType, p.device);
    EXPECT_EQ(impl->m_streamType, p.stream);
    EXPECT_TRUE(impl->m_initialized);
    EXPECT_EQ(impl->m_binning, 1);
    EXPECT_EQ(impl->m_calibFull.offset1, p.offset1);
    EXPECT_EQ(impl->m_calibFull.offset2, p.offset2);
    // All offsets are >= 100 mm in size, so they arrive unchanged.
    EXPECT_EQ(impl->m_freq1.offsetMm, p.offset1);
    EXPECT_EQ(impl->m_freq2.offsetMm, p.offset2);
    EXPECT_EQ(impl->m_freq1.freqHz, p.freq1);
    EXPECT_EQ(impl->m_freq2.freqHz, p.freq2);
    EXPECT_EQ(impl->m_calibFull.wigglingCount1, 39);
    EXPECT_EQ(impl->m_calibFull.wigglingCount2, 31);
    EXPECT_EQ(impl->m_freq1.wigglingScale, 0.02f);

    // Both records and the active one are the same defaults.
    for (const zebapi::CameraCalibrationParam* c : {&impl->m_calibBinned, &impl->m_calib}) {
        // A byte comparison works because the lens record is 13 four-byte fields without padding.
        EXPECT_EQ(std::memcmp(&c->depthIntrinsics, &impl->m_calibFull.depthIntrinsics,
                              sizeof(zebapi::Intrinsics)), 0);
        EXPECT_EQ(c->offset1, p.offset1);
        EXPECT_EQ(c->offset2, p.offset2);
        EXPECT_EQ(c->wigglingCount1, 39);
        EXPECT_EQ(c->label, "");
    }
    const zebapi::Intrinsics& d = impl->m_calibFull.depthIntrinsics;
    // The lens record's own size stays 0 in the defaults, so the checks below take the frame size
    // from the row.
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
    EXPECT_EQ(impl->m_calibFull.colorIntrinsics.fx, 0.0f);
    EXPECT_EQ(impl->m_calibFull.extrinsicAdjustCount, 0);

    // A neutral pinhole for the stream's frame: centred, about 70 x 55 degrees.
    EXPECT_EQ(d.cx, p.width / 2.0f);
    EXPECT_EQ(d.cy, p.height / 2.0f);
    // For a 320-pixel width, 70 degrees means fx near 160 / tan(35 degrees) = 228.5.
    const double hfov = 2.0 * std::atan(p.width / 2.0 / d.fx) * 180.0 / M_PI;
    const double vfov = 2.0 * std::atan(p.height / 2.0 / d.fy) * 180.0 / M_PI;
    EXPECT_NEAR(hfov, 70.0, 1.0);
    EXPECT_NEAR(vfov, 55.0, 1.0);
    EXPECT_EQ(d.k1, 0.0f);
    EXPECT_EQ(d.p1, 0.0f);
    EXPECT_EQ(d.k3, 0.0f);

    // Tables of the stream's size: the centre ray is straight ahead, the
    // last pixel's ray reaches the half field of view.
    const int last = p.width * p.height - 1;
    // Row-major index: 120 * 320 + 160 = 38560 in a 320 x 240 frame. There x equals cx, so the
    // result is exactly 0 and needs no tolerance.
    EXPECT_EQ(impl->m_rayMapX[(p.height / 2) * p.width + p.width / 2], 0.0f);
    EXPECT_NEAR(impl->m_rayMapX[last], (p.width - 1 - p.width / 2.0) / d.fx, 1e-6);
    EXPECT_NEAR(impl->m_rayMapY[last], (p.height - 1 - p.height / 2.0) / d.fy, 1e-6);
    // Zero FPPN, zero colour ray maps (no colour lens in the defaults).
    EXPECT_EQ(impl->m_fppnMap1[last], 0.0f);
    // The last element of a full colour frame, so the table must also be that long.
    EXPECT_EQ(impl->m_colorRayMapX[1920 * 1080 - 1], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltInDefaults,
    ::testing::Values(TypeCase{1, 5, -1502.333f, -1502.333f, 320, 240, 40000000, 40000000},
                      TypeCase{1, 0, -303.0f, -434.0f, 640, 480, 80000000, 100000000},
                      TypeCase{1, 3, -303.0f, -434.0f, 640, 480, 80000000, 100000000},
                      TypeCase{4, 5, -1926.0f, -1926.0f, 320, 240, 40000000, 40000000},
                      TypeCase{4, 0, -714.0f, -815.0f, 640, 480, 80000000, 100000000},
                      TypeCase{0, 0, -714.0f, -815.0f, 640, 480, 80000000, 100000000},
                      TypeCase{0, 5, -714.0f, -815.0f, 320, 240, 40000000, 40000000},
                      TypeCase{7, 5, -714.0f, -815.0f, 320, 240, 40000000, 40000000},
                      TypeCase{-1, 2, -714.0f, -815.0f, 640, 480, 80000000, 100000000}));

// SetType replaces whatever the records held and re-initialises.
TEST(SetType, ReplacesAHostCalibration) {
    auto impl = zebtest::NewImpl();
    impl->SetType(zebapi::DEVICE_MODEL_1, zebapi::STREAM_VGA_DUAL_FREQ);
    zebapi::CameraCalibrationParam host;
    host.label = "host";
    // Values follow declaration order: the third is k1 = 0.1, then come fx = fy = 500, the centre
    // (300, 200) and the size 640 x 480.
    host.depthIntrinsics = {0, 0, 0.1f, 0, 0, 0, 0, 500, 500, 300, 200, 640, 480};
    host.colorIntrinsics.fx = 1000.0f;
    host.rotation[0] = 1.0f;
    host.extrinsicAdjustCount = 3;
    // Passed as both records, so the active one holds the host's values whichever is chosen.
    impl->Init(host, host);
    EXPECT_EQ(impl->m_binning, 1);
    impl->SetType(zebapi::DEVICE_MODEL_4, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(impl->m_calib.label, "");
    EXPECT_EQ(impl->m_calib.colorIntrinsics.fx, 0.0f);
    EXPECT_EQ(impl->m_calib.rotation[0], 0.0f);
    EXPECT_EQ(impl->m_calib.extrinsicAdjustCount, 0);
    EXPECT_EQ(impl->m_calib.depthIntrinsics.k1, 0.0f);
    // The unambiguous range at 40 MHz: 3e8 / (2 * 4e7) = 3.75 m.
    EXPECT_EQ(impl->m_freq1.rangeMm, 3750);
}

}  // namespace

// Round trips through the raw-frame simulator: a known scene is synthesised
// into raw planes for a calibrated camera, reconstructed by CalculateDepth,
// and must come back as the scene's depth within 2 mm on every pixel the
// camera can measure; saturated pixels come back marked 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "raw_simulator.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::DeviceType;
using zebapi::FlipMode;

constexpr float kToleranceMm = 2.0f;

// Planes and boxes from 0.3 m to 7.2 m, a sphere, and a retro-reflector that
// saturates. The far box sits where its rays stay inside the 7.5 m range.
zebsim::Scene DualScene(float amplitude) {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(5200.0, amplitude));
    s.planes.push_back({1.0, 0.0, 0.35, 2600.0, amplitude * 0.9f});  // slanted wall, right
    s.boxes.push_back({{-1200.0, -800.0, 7200.0}, {1200.0, 800.0, 7400.0}, amplitude});
    s.boxes.push_back({{-260.0, 80.0, 300.0}, {-60.0, 200.0, 420.0}, amplitude});
    s.boxes.push_back({{-1500.0, -1100.0, 2000.0}, {-700.0, -300.0, 2600.0}, amplitude * 0.7f});
    s.spheres.push_back({{500.0, 300.0, 1500.0}, 250.0, amplitude});
    s.boxes.push_back({{800.0, -700.0, 3000.0}, {1000.0, -500.0, 3100.0}, 1e6f});  // saturating
    return s;
}

// Up to 3.6 m for the 40 MHz stream (3.75 m range).
zebsim::Scene SingleScene(float amplitude) {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(2650.0, amplitude));
    s.boxes.push_back({{-500.0, -350.0, 3450.0}, {500.0, 350.0, 3600.0}, amplitude});
    s.boxes.push_back({{-150.0, 40.0, 300.0}, {-40.0, 120.0, 380.0}, amplitude});
    s.planes.push_back({-1.0, 0.0, 0.5, 900.0, amplitude * 0.8f});  // slanted wall, left
    s.spheres.push_back({{300.0, 200.0, 1200.0}, 200.0, amplitude});
    return s;
}

struct Outcome {
    long checked = 0, saturated = 0, bad = 0;
    float worst = 0.0f;
    std::string firstBad;
};

Outcome Compare(const zebsim::RawFrame& frame, const zebsim::Truth& truth,
                const unsigned short* depth) {
    Outcome o;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * frame.width + x;
            if (frame.expect[i] == zebsim::kExpectSaturated) {
                ++o.saturated;
                if (depth[i] != 1) {
                    ++o.bad;
                    if (o.firstBad.empty())
                        o.firstBad = "saturated pixel (" + std::to_string(x) + "," +
                                     std::to_string(y) + ") gave " + std::to_string(depth[i]);
                }
            } else if (frame.expect[i] == zebsim::kExpectDepth) {
                ++o.checked;
                const float err = std::fabs(static_cast<float>(depth[i]) - truth.depthMm[i]);
                o.worst = std::max(o.worst, err);
                if (err > kToleranceMm) {
                    ++o.bad;
                    if (o.firstBad.empty())
                        o.firstBad = "pixel (" + std::to_string(x) + "," + std::to_string(y) +
                                     ") truth " + std::to_string(truth.depthMm[i]) + " got " +
                                     std::to_string(depth[i]);
                }
            }
        }
    }
    return o;
}

// Runs a frame through a fresh instance set up like the simulated camera.
std::unique_ptr<unsigned short[]> Reconstruct(const zebsim::SensorSetup& setup,
                                              const zebtest::CalibrationPair& calib,
                                              const zebsim::RawFrame& frame) {
    std::unique_ptr<zebapi::ReconstructionImpl> impl(new zebapi::ReconstructionImpl());
    impl->SetType(setup.device, setup.stream);
    impl->Init(calib.binned, calib.full);
    impl->SetFlipMode(setup.flip);
    impl->OpenFilter(false);
    unsigned short* depth = nullptr;
    impl->CalculateDepth(frame.data(), &depth, frame.width, frame.height);
    impl->Release();
    return std::unique_ptr<unsigned short[]>(depth);
}

struct DualCase {
    FlipMode flip;
    bool binned;
    DeviceType device;
    float temperatureC;
    float offset1 = 0.0f;  // replaces the fixture's offset1 when non-zero
};

class DualFrequencyRoundTrip : public ::testing::TestWithParam<DualCase> {};

TEST_P(DualFrequencyRoundTrip, SceneComesBackWithinTwoMillimetres) {
    const DualCase& c = GetParam();
    zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    if (c.offset1 != 0.0f) calib.full.offset1 = calib.binned.offset1 = c.offset1;
    zebsim::SensorSetup setup;
    setup.device = c.device;
    setup.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    // The camera's true lens is the one its model's ray maps correct, so that
    // only the depth arithmetic is measured.
    setup.calib = zebsim::LensTheModelCorrects(c.device, calib.full);
    setup.binned = c.binned;
    setup.flip = c.flip;
    setup.temperatureC = c.temperatureC;
    const zebsim::CameraModel camera(setup);
    const zebsim::Truth truth = zebsim::Render(DualScene(1600.0f), camera);
    const zebsim::RawFrame frame = zebsim::Synthesize(camera, truth);

    const auto depth = Reconstruct(setup, calib, frame);
    const Outcome o = Compare(frame, truth, depth.get());
    // Nearly the whole frame is measurable; the saturating box is seen.
    EXPECT_GT(o.checked, frame.width * frame.height * 9 / 10);
    EXPECT_GT(o.saturated, 0);
    EXPECT_EQ(o.bad, 0) << o.firstBad << " (worst " << o.worst << " mm)";
    // Rows 0 and 1 are never computed.
    for (int i = 0; i < 2 * frame.width; ++i) ASSERT_EQ(depth[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    FlipsBinningDevices, DualFrequencyRoundTrip,
    ::testing::Values(DualCase{zebapi::FLIP_NONE, false, zebapi::DEVICE_MODEL_GENERIC, 41.3f},
                      DualCase{zebapi::FLIP_VERTICAL, false, zebapi::DEVICE_MODEL_1, 12.0f},
                      DualCase{zebapi::FLIP_HORIZONTAL, false, zebapi::DEVICE_MODEL_GENERIC, 55.0f},
                      DualCase{zebapi::FLIP_BOTH, false, zebapi::DEVICE_MODEL_4, 38.0f},
                      DualCase{zebapi::FLIP_NONE, true, zebapi::DEVICE_MODEL_GENERIC, 33.3f},
                      DualCase{zebapi::FLIP_VERTICAL, true, zebapi::DEVICE_MODEL_GENERIC, 47.0f},
                      DualCase{zebapi::FLIP_HORIZONTAL, true, zebapi::DEVICE_MODEL_4, 25.0f},
                      DualCase{zebapi::FLIP_BOTH, true, zebapi::DEVICE_MODEL_1, 60.0f},
                      // An offset below 100 in magnitude is in metres: -0.25 m.
                      DualCase{zebapi::FLIP_NONE, false, zebapi::DEVICE_MODEL_GENERIC, 29.0f,
                               -0.25f}));

struct SingleCase {
    DeviceType device;
    float temperatureC;
    float offset1 = 0.0f;  // replaces the fixture's offset1 when non-zero
};

class SingleFrequencyRoundTrip : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleFrequencyRoundTrip, SceneComesBackWithinTwoMillimetres) {
    const SingleCase& c = GetParam();
    zebtest::CalibrationPair calib = zebtest::SingleFreqCalibration();
    if (c.offset1 != 0.0f) calib.full.offset1 = calib.binned.offset1 = c.offset1;
    zebsim::SensorSetup setup;
    setup.device = c.device;
    setup.stream = zebapi::STREAM_QVGA_SINGLE_FREQ;
    // The camera's true lens is the one its model's ray maps correct, so that
    // only the depth arithmetic is measured.
    setup.calib = zebsim::LensTheModelCorrects(c.device, calib.full);
    setup.temperatureC = c.temperatureC;
    const zebsim::CameraModel camera(setup);
    const zebsim::Truth truth = zebsim::Render(SingleScene(1000.0f), camera);
    const zebsim::RawFrame frame = zebsim::Synthesize(camera, truth);

    const auto depth = Reconstruct(setup, calib, frame);
    const Outcome o = Compare(frame, truth, depth.get());
    EXPECT_GT(o.checked, frame.width * frame.height * 9 / 10);
    EXPECT_EQ(o.bad, 0) << o.firstBad << " (worst " << o.worst << " mm)";
}

INSTANTIATE_TEST_SUITE_P(Devices, SingleFrequencyRoundTrip,
                         ::testing::Values(SingleCase{zebapi::DEVICE_MODEL_GENERIC, 43.7f},
                                           SingleCase{zebapi::DEVICE_MODEL_1, 8.0f},
                                           SingleCase{zebapi::DEVICE_MODEL_4, 51.0f},
                                           SingleCase{zebapi::DEVICE_MODEL_GENERIC, 19.0f, 0.35f}));

// Seeded noise: the same seed gives the same frame, and moderate noise still
// reconstructs close to the truth on average.
TEST(SimulatorNoise, SeededAndStillClose) {
    const zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    zebsim::SensorSetup setup;
    setup.calib = zebsim::LensTheModelCorrects(setup.device, calib.full);
    setup.binned = true;
    setup.temperatureC = 36.0f;
    const zebsim::CameraModel camera(setup);
    const zebsim::Truth truth = zebsim::Render(DualScene(1600.0f), camera);
    const zebsim::RawFrame a = zebsim::Synthesize(camera, truth, {1.5, 7});
    const zebsim::RawFrame b = zebsim::Synthesize(camera, truth, {1.5, 7});
    const zebsim::RawFrame other = zebsim::Synthesize(camera, truth, {1.5, 8});
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_NE(a.samples, other.samples);

    const auto depth = Reconstruct(setup, calib, a);
    double sumErr = 0.0;
    long n = 0;
    for (std::size_t i = 0; i < a.expect.size(); ++i) {
        if (a.expect[i] != zebsim::kExpectDepth) continue;
        sumErr += std::fabs(depth[i] - truth.depthMm[i]);
        ++n;
    }
    ASSERT_GT(n, 0);
    EXPECT_LT(sumErr / n, 1.5);
}

}  // namespace

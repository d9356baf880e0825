// The simulator's own geometry and encoding, checked against closed forms:
// ray casting of planes, boxes and spheres, the temperature code samples and
// the pixels it declines to predict.
#include <gtest/gtest.h>

#include <cmath>

#include "raw_simulator.h"
#include "support/calibration_fixtures.h"

namespace {

zebsim::CameraModel DualCamera(float temperatureC = 25.0f, bool binned = false) {
    zebsim::SensorSetup setup;
    setup.binned = binned;
    setup.calib = zebtest::DualFreqCalibration().full;
    setup.temperatureC = temperatureC;
    return zebsim::CameraModel(setup);
}

TEST(SimulatorRender, ClosedFormDepths) {
    const zebsim::CameraModel camera = DualCamera();
    const int w = camera.width();
    // A wall: constant depth. A slanted plane x + z = 3000: z = 3000 / (X + 1).
    // A sphere of radius 200 on the ray of pixel (400, 300): depth of its
    // nearest point = (|c| - r) / |ray|.
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(4000.0, 500.0f));
    const double X = camera.rayX(400, 300), Y = camera.rayY(400, 300);
    const double norm = std::sqrt(X * X + Y * Y + 1.0);
    const double along = 1500.0;  // centre distance along the ray
    scene.spheres.push_back({{X / norm * along, Y / norm * along, 1.0 / norm * along}, 200.0, 700.0f});
    scene.boxes.push_back({{-1e4, -1e4, 2500.0}, {-1500.0, 1e4, 2600.0}, 600.0f});  // far left
    const zebsim::Truth truth = zebsim::Render(scene, camera);
    EXPECT_NEAR(truth.depthMm[300 * w + 400], (along - 200.0) / norm, 1e-3);
    EXPECT_FLOAT_EQ(truth.amplitude[300 * w + 400], 700.0f);
    EXPECT_FLOAT_EQ(truth.depthMm[240 * w + 320], 4000.0f);
    EXPECT_FLOAT_EQ(truth.amplitude[240 * w + 320], 500.0f);
    // The box front face z = 2500 covers rays with 2500 X <= -1500.
    const bool inBox = 2500.0 * camera.rayX(0, 240) <= -1500.0;
    ASSERT_TRUE(inBox);
    EXPECT_FLOAT_EQ(truth.depthMm[240 * w + 0], 2500.0f);

    zebsim::Scene slanted;
    slanted.planes.push_back({1.0, 0.0, 1.0, 3000.0, 500.0f});
    const zebsim::Truth t2 = zebsim::Render(slanted, camera);
    for (int x : {0, 100, 639})
        EXPECT_NEAR(t2.depthMm[10 * w + x], 3000.0 / (camera.rayX(x, 10) + 1.0), 1e-3);
}

TEST(SimulatorFrame, TemperatureCodeAndPredictions) {
    for (float temperature : {25.0f, 41.3f, -5.0f}) {
        const zebsim::CameraModel camera = DualCamera(temperature, true);
        const int code = static_cast<int>(std::lround((temperature - 25.0) * 27.0 / 5.0 + 296));
        EXPECT_EQ(camera.temperatureCode(), code);
        EXPECT_NEAR(camera.sensorTemperatureC(), temperature, 5.0 / 27.0 / 2 + 1e-6);
        zebsim::Scene scene;
        scene.planes.push_back(zebsim::FrontoParallelPlane(3000.0, 800.0f));
        const zebsim::RawFrame frame =
            zebsim::Synthesize(camera, zebsim::Render(scene, camera));
        EXPECT_EQ(frame.planes, 4);
        EXPECT_EQ(frame.samples.size(), 16u * frame.width * frame.height);
        EXPECT_EQ((frame.samples[188] >> 2) * 256 + (frame.samples[190] >> 2), code);
        // Tag mode skips rows 0 and 1; everything else on the wall is predicted.
        for (int x = 0; x < frame.width; ++x) {
            EXPECT_EQ(frame.expect[x], zebsim::kExpectNothing);
            EXPECT_EQ(frame.expect[frame.width + x], zebsim::kExpectNothing);
            EXPECT_EQ(frame.expect[2 * frame.width + x], zebsim::kExpectDepth);
        }
        for (std::uint16_t s : frame.samples) ASSERT_LE(s, 1022);  // nothing clipped
    }
}

// Beyond the unambiguous range (less a margin) no depth is predicted; above
// the largest amplitude every tap clips at 1023.
TEST(SimulatorFrame, RangeAndSaturation) {
    const zebsim::CameraModel camera = DualCamera(25.0f, true);
    zebsim::Scene far;
    far.planes.push_back(zebsim::FrontoParallelPlane(7480.0, 800.0f));
    const zebsim::RawFrame farFrame = zebsim::Synthesize(camera, zebsim::Render(far, camera));
    for (std::size_t i = 0; i < farFrame.expect.size(); ++i)
        ASSERT_EQ(farFrame.expect[i], zebsim::kExpectNothing) << i;

    zebsim::Scene bright;
    bright.planes.push_back(zebsim::FrontoParallelPlane(2000.0, camera.MaxAmplitude() * 2.0f));
    const zebsim::RawFrame sat = zebsim::Synthesize(camera, zebsim::Render(bright, camera));
    EXPECT_EQ(sat.expect[100 * sat.width + 100], zebsim::kExpectSaturated);
    const std::size_t plane = camera.planeSamples();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sat.samples[k * plane + 200 * 640 + 200], 1023);
}

}  // namespace

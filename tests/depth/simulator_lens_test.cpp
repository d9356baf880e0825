// The simulator's true lens, its lit scenes and what each camera model makes
// of a distorted depth lens: the inversion against OpenCV's undistortPoints,
// the taps moved to the ambient level without moving depth, turned boxes,
// and depth through the generic model's pinhole rays against model 4's
// inversion passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "lens.h"
#include "raw_simulator.h"
#include "scene.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

struct LensCase {
    const char* name;
    zebsim::Lens lens;
};

// The fixture's depth lens, a colour lens with k3, a strong barrel lens, none.
const LensCase kLenses[] = {
    {"depth", {524.3, 523.8, 318.6, 241.2, -0.12, 0.05, 0.0008, -0.0005, 0.0}},
    {"colour", {1203.5, 1201.9, 962.4, 538.7, 0.085, -0.16, 0.0006, -0.0004, 0.07}},
    {"strong", {524.3, 523.8, 318.6, 241.2, -0.35, 0.15, 0.001, -0.001, 0.0}},
    {"pinhole", {524.3, 523.8, 318.6, 241.2, 0.0, 0.0, 0.0, 0.0, 0.0}},
};

TEST(SimulatorLens, RaysLandOnTheirPixelWithinAMillionthAndMatchOpenCv) {
    for (const LensCase& c : kLenses) {
        const zebsim::Lens& L = c.lens;
        const int w = static_cast<int>(2 * L.cx + 1), h = static_cast<int>(2 * L.cy + 1);
        std::vector<cv::Point2d> pixels;
        for (int v = 0; v < h; v += h / 12)
            for (int u = 0; u < w; u += w / 16) pixels.emplace_back(u, v);
        pixels.emplace_back(0, 0);
        pixels.emplace_back(w - 1, h - 1);
        const cv::Matx33d K(L.fx, 0, L.cx, 0, L.fy, L.cy, 0, 0, 1);
        const std::vector<double> dist = {L.k1, L.k2, L.p1, L.p2, L.k3};
        std::vector<cv::Point2d> reference;
        cv::undistortPoints(pixels, reference, K, dist, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 1000, 1e-15));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            double x, y, xd, yd;
            zebsim::PixelRay(L, pixels[i].x, pixels[i].y, x, y);
            zebsim::Distort(L, x, y, xd, yd);
            EXPECT_NEAR(xd * L.fx + L.cx, pixels[i].x, 1e-6) << c.name << " pixel " << pixels[i];
            EXPECT_NEAR(yd * L.fy + L.cy, pixels[i].y, 1e-6) << c.name << " pixel " << pixels[i];
            EXPECT_NEAR(x * L.fx, reference[i].x * L.fx, 1e-5) << c.name << " pixel " << pixels[i];
            EXPECT_NEAR(y * L.fy, reference[i].y * L.fy, 1e-5) << c.name << " pixel " << pixels[i];
            if (L.k1 == 0.0) {  // no distortion: the pinhole itself
                EXPECT_EQ(x, (pixels[i].x - L.cx) / L.fx);
                EXPECT_EQ(y, (pixels[i].y - L.cy) / L.fy);
            }
        }
    }
}

// A wall at 1.8 m through a camera with the fixture's distorted depth lens:
// model 4's four passes leave the lens out of the depth, the generic model's
// pinhole rays do not, most at the corners.
TEST(SimulatorLens, OnlyModel4CorrectsTheDepthLens) {
    const zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    ASSERT_NE(calib.full.depthIntrinsics.k1, 0.0f);
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(1800.0, 900.0f));
    struct Result {
        double centre = 0, corner = 0;  // largest |error| within 40 px of the centre, of a corner
    };
    auto run = [&](zebapi::DeviceType device) {
        zebsim::SensorSetup setup;
        setup.device = device;
        setup.calib = calib.full;
        const zebsim::CameraModel camera(setup);
        const zebsim::Truth truth = zebsim::Render(scene, camera);
        const zebsim::RawFrame frame = zebsim::Synthesize(camera, truth);
        std::unique_ptr<zebapi::ReconstructionImpl> impl(new zebapi::ReconstructionImpl());
        impl->SetType(device, zebapi::STREAM_VGA_DUAL_FREQ);
        impl->Init(calib.binned, calib.full);
        impl->OpenFilter(false);
        unsigned short* depth = nullptr;
        impl->CalculateDepth(frame.data(), &depth, frame.width, frame.height);
        std::unique_ptr<unsigned short[]> owned(depth);
        Result r;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * frame.width + x;
                if (frame.expect[i] != zebsim::kExpectDepth) continue;
                const double e = std::fabs(depth[i] - truth.depthMm[i]);
                if (std::abs(x - 320) < 40 && std::abs(y - 240) < 40) r.centre = std::max(r.centre, e);
                if ((x < 20 || x >= 620) && (y < 20 || y >= 460)) r.corner = std::max(r.corner, e);
            }
        return r;
    };
    const Result model4 = run(zebapi::DEVICE_MODEL_4);
    EXPECT_LE(model4.centre, 2.0);
    EXPECT_LE(model4.corner, 2.0);
    const Result generic = run(zebapi::DEVICE_MODEL_GENERIC);
    EXPECT_LE(generic.centre, 2.0);
    EXPECT_GT(generic.corner, 10.0);
}

// A lit wall: every tap of a pixel moves to its level, the infrared image
// shows the level, and depth is that of the same frame at the bias.
TEST(SimulatorLight, TapsSitAtTheAmbientLevelAndDepthStays) {
    zebsim::SensorSetup setup;
    setup.calib = zebsim::LensTheModelCorrects(setup.device, zebtest::DualFreqCalibration().full);
    const zebsim::CameraModel camera(setup);
    zebsim::Scene scene = zebsim::WallScene(2200.0);
    const zebsim::Truth lit = zebsim::Render(scene, camera);
    ASSERT_EQ(lit.level.size(), lit.depthMm.size());
    zebsim::Truth bias = lit;
    bias.level.clear();
    const zebsim::RawFrame a = zebsim::Synthesize(camera, lit);
    const zebsim::RawFrame b = zebsim::Synthesize(camera, bias);

    // The tiles' two reflectivities give two levels; a pixel's four taps of
    // one plane average to its level.
    const int w = camera.width();
    const std::size_t row = 2 * static_cast<std::size_t>(w);
    float lo = 1e9f, hi = 0.0f;
    for (int x = 0; x < w; x += 7) {
        const std::size_t i = static_cast<std::size_t>(240) * w + x;
        lo = std::min(lo, lit.level[i]);
        hi = std::max(hi, lit.level[i]);
        const std::size_t block = 2 * 240 * row + 2 * static_cast<std::size_t>(x);
        const double mean = (a.samples[block] + a.samples[block + 1] + a.samples[block + row] +
                             a.samples[block + row + 1]) / 4.0;
        EXPECT_NEAR(mean, lit.level[i], 1.0) << "pixel " << x;
    }
    EXPECT_GT(hi - lo, 15.0f);  // the tiles show in the infrared image

    std::unique_ptr<zebapi::ReconstructionImpl> impl(new zebapi::ReconstructionImpl());
    impl->SetType(setup.device, setup.stream);
    const zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    impl->Init(calib.binned, calib.full);
    impl->OpenFilter(false);
    unsigned short *da = nullptr, *db = nullptr;
    impl->CalculateDepth(a.data(), &da, a.width, a.height);
    impl->CalculateDepth(b.data(), &db, b.width, b.height);
    std::unique_ptr<unsigned short[]> ownA(da), ownB(db);
    const std::size_t n = static_cast<std::size_t>(a.width) * a.height;
    EXPECT_TRUE(std::equal(da, da + n, db));
    EXPECT_EQ(std::count(a.expect.begin(), a.expect.end(), zebsim::kExpectDepth),
              std::count(b.expect.begin(), b.expect.end(), zebsim::kExpectDepth));
}

// A cube of side 200 turned by 45 degrees about the vertical: the ray along
// the axis meets its front edge at half the diagonal before the centre.
TEST(SimulatorScene, TurnedBoxesAreHitOnTheirEdge) {
    for (double yawDeg : {0.0, 45.0, -45.0, 90.0}) {
        zebsim::Scene scene;
        zebsim::Box box{{-100.0, -100.0, 900.0}, {100.0, 100.0, 1100.0}, 500.0f};
        box.yaw = yawDeg * 3.14159265358979323846 / 180.0;
        scene.boxes.push_back(box);
        const double O[3] = {0.0, 0.0, 0.0}, D[3] = {0.0, 0.0, 1.0};
        const zebsim::Hit hit = zebsim::CastRay(scene, O, D);
        ASSERT_EQ(hit.surface, 0) << yawDeg;
        const double expected = std::fmod(std::fabs(yawDeg), 90.0) == 45.0 ? 1000.0 - 100.0 * std::sqrt(2.0) : 900.0;
        EXPECT_NEAR(hit.t, expected, 1e-9) << yawDeg;
        // A ray passing beside the turned cube's edge misses it.
        const double beside[3] = {150.0 / 1000.0, 0.0, 1.0};
        EXPECT_EQ(zebsim::CastRay(scene, O, beside).surface, -1) << yawDeg;
    }
}

}  // namespace

// The occlusion-aware alignment measured against the truth of simulated
// scenes with near objects in front of far walls: depth frames come from raw
// planes through CalculateDepth, and the colour camera's view of each scene
// is ray-cast from its own centre. Printed and bounded per scene:
//   - aligned pixels showing a surface more than 100 mm behind the truth,
//     beside the same figure for MapDepthToRGB;
//   - |aligned - true colour-camera depth| on surfaces away from depth edges;
//   - holes where both cameras see a surface;
//   - colour onto depth: colours against the scene's texture, and occluded
//     depth pixels in the mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "alignment_truth.h"
#include "color_frame.h"
#include "demo_calibration.h"
#include "raw_simulator.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/align.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

constexpr int kColorW = zebapi::Aligner::kColorWidth;
constexpr int kColorH = zebapi::Aligner::kColorHeight;
constexpr std::size_t kColorPixels = static_cast<std::size_t>(kColorW) * kColorH;

// A simulator scene with the texture colours of its surfaces.
struct SimScene {
    std::string name;
    zebsim::Scene scene;
};

// A near pillar and a ball in front of a wall 4 m away, with a slanted panel.
zebsim::Scene PillarBeforeWall() {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(4000.0, 1500.0f));
    s.boxes.push_back({{150.0, -1400.0, 700.0}, {330.0, 1400.0, 880.0}, 1500.0f});
    s.spheres.push_back({{-700.0, 100.0, 1600.0}, 250.0, 1500.0f});
    s.planes.push_back({-1.0, 0.0, 0.5, 1500.0, 1400.0f});  // panel on the left, seen at a slant
    return s;
}

// A floor, a back wall 5.5 m away and crates at 1 m to 2.5 m.
zebsim::Scene CratesOnFloor() {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(5500.0, 1500.0f));
    s.planes.push_back({0.0, 1.0, 0.0, 900.0, 1500.0f});  // floor 0.9 m below the camera
    s.boxes.push_back({{-900.0, 300.0, 1000.0}, {-300.0, 900.0, 1400.0}, 1500.0f});
    s.boxes.push_back({{200.0, -200.0, 2200.0}, {900.0, 900.0, 2600.0}, 1500.0f});
    s.boxes.push_back({{-120.0, -700.0, 900.0}, {-40.0, 900.0, 980.0}, 1500.0f});  // thin post
    return s;
}

// Within the 3.75 m range of the single-frequency stream: a wall 3.2 m away,
// a box and a ball in front of it.
zebsim::Scene NearCorner() {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(3200.0, 1500.0f));
    s.planes.push_back({1.0, 0.0, 0.4, 1500.0, 1400.0f});  // side wall on the right
    s.boxes.push_back({{-600.0, -300.0, 800.0}, {-100.0, 400.0, 1100.0}, 1500.0f});
    s.spheres.push_back({{300.0, 200.0, 1700.0}, 300.0, 1500.0f});
    return s;
}

// One simulated camera pair looking at a scene: its depth frame through the
// library, the truth, and the library instance.
struct Shot {
    zebsim::SensorSetup setup;
    std::unique_ptr<zebsim::CameraModel> camera;
    zebsim::Truth truth;
    std::unique_ptr<zebapi::ReconstructionImpl> impl;
    std::vector<unsigned short> depth;
    int width = 0, height = 0;
    zebsim::ColorCamera color;

    Shot(const zebsim::RayCaster& cast, const zebapi::CameraCalibrationParam& binned,
         const zebapi::CameraCalibrationParam& full, zebapi::StreamType stream, bool bin) {
        setup.stream = stream;
        // The depth lens the generic model's pinhole rays correct: the
        // alignment is measured, not the lens.
        setup.calib = zebsim::LensTheModelCorrects(setup.device, full);
        setup.binned = bin;
        camera = std::make_unique<zebsim::CameraModel>(setup);
        width = camera->width();
        height = camera->height();
        // Depth truth along the camera's own rays, at an amplitude well clear
        // of saturation.
        truth.width = width;
        truth.height = height;
        truth.depthMm.assign(static_cast<std::size_t>(width) * height, 0.0f);
        truth.amplitude.assign(truth.depthMm.size(), 0.0f);
        const double origin[3] = {0.0, 0.0, 0.0};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double D[3] = {camera->rayX(x, y), camera->rayY(x, y), 1.0};
                double t;
                int surface;
                if (!cast(origin, D, t, surface)) continue;
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                truth.depthMm[i] = static_cast<float>(t);
                truth.amplitude[i] = 0.4f * camera->MaxAmplitude();
            }
        }
        const zebsim::RawFrame raw = zebsim::Synthesize(*camera, truth);
        impl = std::make_unique<zebapi::ReconstructionImpl>();
        impl->SetType(setup.device, stream);
        impl->Init(binned, full);
        impl->OpenFilter(false);
        unsigned short* out = nullptr;
        impl->CalculateDepth(raw.data(), &out, raw.width, raw.height);
        depth.assign(out, out + truth.depthMm.size());
        delete[] out;
        color = zebsim::ColorCameraOf(impl->m_calib);
    }
    ~Shot() { impl->Release(); }

    // The depth camera's point of each pixel from the truth (z 0 for none).
    std::vector<double> Points() const {
        std::vector<double> p(3 * truth.depthMm.size(), 0.0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                const double z = truth.depthMm[i];
                p[3 * i] = camera->rayX(x, y) * z;
                p[3 * i + 1] = camera->rayY(x, y) * z;
                p[3 * i + 2] = z;
            }
        }
        return p;
    }
};

struct DepthFigures {
    double behindShare = 0;  // of aligned pixels
    double p99 = 0;          // mm, surfaces away from depth edges
    double holeShare = 0;    // of pixels both cameras see
    std::size_t aligned = 0, behind = 0, holes = 0, seen = 0, surface = 0;
};

// Pixels at least 3 px from a depth step of the truth (more than 2 % + 10 mm
// between 4-neighbours) and from pixels the depth camera does not see.
cv::Mat AwayFromEdges(const std::vector<float>& truthMm, const std::vector<std::uint8_t>& seen) {
    cv::Mat edge(kColorH, kColorW, CV_8UC1, cv::Scalar(0));
    auto step = [&](std::size_t a, std::size_t b) {
        const float za = truthMm[a], zb = truthMm[b];
        return std::fabs(za - zb) > 0.02f * std::min(za, zb) + 10.0f;
    };
    for (int y = 0; y < kColorH; ++y) {
        for (int x = 0; x < kColorW; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kColorW + x;
            bool e = !seen[i] || truthMm[i] == 0.0f;
            if (x + 1 < kColorW && step(i, i + 1)) e = true;
            if (y + 1 < kColorH && step(i, i + kColorW)) e = true;
            if (x > 0 && step(i, i - 1)) e = true;
            if (y > 0 && step(i, i - kColorW)) e = true;
            if (e) edge.at<std::uint8_t>(y, x) = 1;
        }
    }
    cv::Mat grown;
    cv::dilate(edge, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    return grown == 0;
}

DepthFigures Measure(const std::vector<unsigned short>& aligned, const std::vector<float>& truthMm,
                     const std::vector<std::uint8_t>& seen, const cv::Mat& away) {
    DepthFigures f;
    std::vector<float> errors;
    for (std::size_t i = 0; i < kColorPixels; ++i) {
        const float a = aligned[i];
        const float t = truthMm[i];
        if (a > 0) {
            ++f.aligned;
            if (t > 0 && a > t + 100.0f) ++f.behind;
        }
        if (seen[i]) {
            ++f.seen;
            if (a == 0) ++f.holes;
        }
        if (a > 0 && away.data[i]) errors.push_back(std::fabs(a - t));
    }
    f.surface = errors.size();
    if (!errors.empty()) {
        const std::size_t k = errors.size() * 99 / 100;
        std::nth_element(errors.begin(), errors.begin() + k, errors.end());
        f.p99 = errors[k];
    }
    f.behindShare = f.aligned ? static_cast<double>(f.behind) / f.aligned : 0;
    f.holeShare = f.seen ? static_cast<double>(f.holes) / f.seen : 0;
    return f;
}

// Depth onto colour on one shot: the bounds, and the same count for the
// registration of MapDepthToRGB (which stores the depth camera's depth).
// With `raw`, on the raw colour frame's grid (no comparison with the
// registration of MapDepthToRGB, which has no such output).
void CheckDepthOntoColor(const std::string& name, Shot& shot, const zebsim::RayCaster& cast,
                         bool raw = false) {
    const zebsim::DepthView view = zebsim::DepthViewOf(shot.setup);
    const zebsim::ColorDepthTruth truth = zebsim::RenderColorDepth(cast, shot.color, view, raw);
    const zebapi::Aligner aligner(*shot.impl);
    ASSERT_TRUE(aligner.Ready());
    std::vector<unsigned short> aligned(kColorPixels);
    zebapi::AlignOptions options;
    options.rawColorGrid = raw;
    aligner.DepthToColor(shot.depth.data(), shot.width, shot.height, aligned.data(), options);
    const cv::Mat away = AwayFromEdges(truth.colorDepthMm, truth.seenByDepth);
    const DepthFigures f = Measure(aligned, truth.colorDepthMm, truth.seenByDepth, away);
    if (raw) {
        std::printf("%-28s raw colour grid: aligned %zu px: >100 mm behind %zu (%.4f %%), |error| "
                    "p99 %.2f mm on %zu surface px, holes %zu of %zu (%.3f %%)\n",
                    name.c_str(), f.aligned, f.behind, 100.0 * f.behindShare, f.p99, f.surface,
                    f.holes, f.seen, 100.0 * f.holeShare);
        EXPECT_LE(f.behindShare, 0.0005) << name;
        EXPECT_LE(f.p99, 2.0) << name;
        EXPECT_LE(f.holeShare, 0.005) << name;
        EXPECT_GT(f.surface, kColorPixels / 4) << name;
        return;
    }

    // MapDepthToRGB on the same frame (a blank colour frame).
    std::vector<unsigned char> nv12(kColorPixels * 3 / 2, 128);
    unsigned short* mapped = new unsigned short[shot.depth.size()];
    std::copy(shot.depth.begin(), shot.depth.end(), mapped);
    unsigned char* bgr = nullptr;
    int w = 0, h = 0;
    shot.impl->MapDepthToRGB(&bgr, &mapped, nv12.data(), kColorW, kColorH, w, h);
    const std::vector<unsigned short> mappedAligned(mapped, mapped + kColorPixels);
    delete[] mapped;
    delete[] bgr;
    const DepthFigures s = Measure(mappedAligned, truth.depthCameraMm, truth.seenByDepth, away);

    std::printf(
        "%-28s aligned %zu px: >100 mm behind %zu (%.4f %%; MapDepthToRGB %zu of %zu, %.3f %%), "
        "|error| p99 %.2f mm on %zu surface px, holes %zu of %zu (%.3f %%)\n",
        name.c_str(), f.aligned, f.behind, 100.0 * f.behindShare, s.behind, s.aligned,
        100.0 * s.behindShare, f.p99, f.surface, f.holes, f.seen, 100.0 * f.holeShare);
    EXPECT_LE(f.behindShare, 0.0005) << name;
    EXPECT_LE(f.p99, 2.0) << name;
    EXPECT_LE(f.holeShare, 0.005) << name;
    EXPECT_GT(f.surface, kColorPixels / 4) << name;
}

TEST(AlignScenes, DepthOntoColorOnTheDemoRoom) {
    const zebsim::Scene room = zebsim::RoomScene();
    const zebrecon::CalibrationSet calib = zebrecon::DemoCalibration();
    const zebsim::RayCaster cast = zebsim::CasterOf(room);
    Shot shot(cast, calib.binned, calib.full, zebapi::STREAM_VGA_DUAL_FREQ, false);
    CheckDepthOntoColor("demo room", shot, cast);
    CheckDepthOntoColor("demo room", shot, cast, true);
}

struct SceneCase {
    const char* name;
    zebsim::Scene (*build)();
    zebapi::StreamType stream;
    bool binned;
};

class AlignSimScenes : public ::testing::TestWithParam<SceneCase> {};

// Colour onto depth on one shot of a simulator scene: the colour of every
// depth pixel both cameras see against the scene's texture there (where the
// texture is uniform over the pixels around it, so that the renderer's
// sampling cannot change it), and every depth pixel hidden from the colour
// camera in the mask.
void CheckColorOntoDepth(const std::string& name, Shot& shot, const zebsim::Scene& scene,
                         const zebsim::RayCaster& cast) {
    const zebsim::ColorFrame frame =
        zebsim::RenderColorFrame(scene, shot.color, zebsim::DepthViewOf(shot.setup));
    const zebsim::ColorVisibility truth = zebsim::SeeFromColor(cast, shot.color, shot.Points());
    const zebapi::Aligner aligner(*shot.impl);
    const std::size_t n = shot.depth.size();
    std::vector<unsigned char> bgr(3 * n), visible(n);
    aligner.ColorToDepth(shot.depth.data(), shot.width, shot.height, frame.nv12.data(),
                         zebapi::COLOR_LAYOUT_NV12, bgr.data(), visible.data());

    // The undistorted BGR image MapDepthToRGB returns: the same visibility,
    // colours sampled once more (checked against the texture below).
    unsigned short* mapped = new unsigned short[n]();
    unsigned char* undistorted = nullptr;
    int w = 0, h = 0;
    std::vector<unsigned char> nv12 = frame.nv12;
    shot.impl->MapDepthToRGB(&undistorted, &mapped, nv12.data(), kColorW, kColorH, w, h);
    std::vector<unsigned char> fromBgr(3 * n), visibleBgr(n);
    aligner.ColorToDepth(shot.depth.data(), shot.width, shot.height, undistorted,
                         zebapi::COLOR_LAYOUT_BGR, fromBgr.data(), visibleBgr.data());
    delete[] mapped;
    delete[] undistorted;
    EXPECT_EQ(visibleBgr, visible) << name;

    constexpr int kColorTolerance = 6;  // the NV12 round trip of a flat colour
    std::size_t withDepth = 0, outside = 0, outsideVisible = 0, occluded = 0, occludedVisible = 0;
    std::size_t seen = 0, seenMasked = 0;
    std::size_t compared = 0, matching = 0, matchingBgr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (shot.depth[i] < 10 || shot.truth.depthMm[i] == 0.0f) continue;
        ++withDepth;
        if (!truth.inFrame[i]) {
            ++outside;
            if (visible[i]) ++outsideVisible;
            continue;
        }
        if (!truth.visible[i]) {
            ++occluded;
            if (visible[i]) ++occludedVisible;
            continue;
        }
        ++seen;
        if (!visible[i]) {
            ++seenMasked;
            continue;
        }
        const int x = static_cast<int>(std::lround(truth.u[i]));
        const int y = static_cast<int>(std::lround(truth.v[i]));
        if (x < 2 || y < 2 || x >= kColorW - 2 || y >= kColorH - 2) continue;
        const unsigned char* centre = &frame.bgr[3 * (static_cast<std::size_t>(y) * kColorW + x)];
        bool uniform = true;
        for (int dy = -2; dy <= 2 && uniform; ++dy) {
            for (int dx = -2; dx <= 2 && uniform; ++dx) {
                const unsigned char* q =
                    &frame.bgr[3 * (static_cast<std::size_t>(y + dy) * kColorW + x + dx)];
                uniform = q[0] == centre[0] && q[1] == centre[1] && q[2] == centre[2];
            }
        }
        if (!uniform) continue;
        ++compared;
        bool match = true, matchBgr = true;
        for (int k = 0; k < 3; ++k) {
            match = match && std::abs(bgr[3 * i + k] - centre[k]) <= kColorTolerance;
            matchBgr = matchBgr && std::abs(fromBgr[3 * i + k] - centre[k]) <= kColorTolerance;
        }
        if (match) ++matching;
        if (matchBgr) ++matchingBgr;
    }
    const double occludedMissed = occluded ? static_cast<double>(occludedVisible) / occluded : 0;
    const double seenLost = seen ? static_cast<double>(seenMasked) / seen : 0;
    const double matched = compared ? static_cast<double>(matching) / compared : 0;
    const double matchedBgr = compared ? static_cast<double>(matchingBgr) / compared : 0;
    std::printf("%-28s colour onto depth: %zu depth px; %zu outside the colour frame (%zu "
                "unmasked); %zu hidden behind a nearer surface (%zu unmasked, %.3f %%); %zu seen "
                "(%.3f %% masked); colour within %d of the texture on %.3f %% (from the "
                "undistorted BGR image %.3f %%) of %zu flat-textured px\n",
                name.c_str(), withDepth, outside, outsideVisible, occluded, occludedVisible,
                100.0 * occludedMissed, seen, 100.0 * seenLost, kColorTolerance, 100.0 * matched,
                100.0 * matchedBgr, compared);
    // Points within a pixel of the frame's border may round to either side.
    EXPECT_LE(outsideVisible, outside / 200) << name;
    EXPECT_GT(occluded, 100u) << name;
    EXPECT_LE(occludedMissed, 0.01) << name;
    EXPECT_LE(seenLost, 0.01) << name;
    EXPECT_GE(matched, 0.999) << name;
    EXPECT_GE(matchedBgr, 0.999) << name;
    EXPECT_GT(compared, withDepth / 4) << name;
}

// Both directions on one shot of each scene.
TEST_P(AlignSimScenes, BothDirections) {
    const SceneCase& c = GetParam();
    const zebsim::Scene scene = c.build();
    const zebsim::RayCaster cast = zebsim::CasterOf(scene);
    const zebtest::CalibrationPair calib = c.stream == zebapi::STREAM_QVGA_SINGLE_FREQ
                                               ? zebtest::SingleFreqCalibration()
                                               : zebtest::DualFreqCalibration();
    Shot shot(cast, calib.binned, calib.full, c.stream, c.binned);
    CheckDepthOntoColor(c.name, shot, cast);
    CheckColorOntoDepth(c.name, shot, scene, cast);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AlignSimScenes,
    ::testing::Values(SceneCase{"pillar before wall", PillarBeforeWall, zebapi::STREAM_VGA_DUAL_FREQ, false},
                      SceneCase{"crates on a floor", CratesOnFloor, zebapi::STREAM_VGA_DUAL_FREQ, false},
                      SceneCase{"pillar before wall, binned", PillarBeforeWall, zebapi::STREAM_VGA_DUAL_FREQ, true},
                      SceneCase{"near corner, single frequency", NearCorner, zebapi::STREAM_QVGA_SINGLE_FREQ, false}),
    [](const ::testing::TestParamInfo<SceneCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

}  // namespace

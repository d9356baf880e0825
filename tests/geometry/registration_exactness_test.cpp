// The registration through its fast kernels against the plain OpenCV
// sequence it replaces (copy, cvtColor, zeros, remap, the scalar projection,
// medianBlur 5), compared byte for byte on simulated and random frames, and
// the projection on every kernel path against its per-pixel reference.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/color_undistortion.h"
#include "geometry/depth_projection.h"
#include "geometry/lens_model.h"
#include "color_frame.h"
#include "raw_simulator.h"
#include "simd/dispatch.h"
#include "support/calibration_fixtures.h"
#include "support/path_tests.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;
using zebapi::detail::DepthLayout;
using zebapi::detail::KernelPath;
using zebapi::detail::Pinhole;

constexpr int kColorW = 1920, kColorH = 1080;


// What the operation must return, built from the plain OpenCV calls and the
// scalar projection, from the instance's own maps and calibration.
struct Reference {
    std::vector<unsigned char> color;
    std::vector<unsigned short> depth;
};

Reference PlainSequence(ReconstructionImpl& impl, const unsigned short* depth,
                        const unsigned char* nv12, int w, int h) {
    const DepthLayout layout = zebapi::detail::DepthLayoutOf(impl.m_streamType, impl.m_binning);
    cv::Mat yuv(h * 3 / 2, w, CV_8UC1);
    std::memcpy(yuv.data, nv12, yuv.total());
    cv::Mat bgr;
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
    cv::Mat aligned = cv::Mat::zeros(h, w, CV_16UC1);
    cv::Mat undistorted;
    cv::remap(bgr, undistorted, impl.m_colorMapX, impl.m_colorMapY, cv::INTER_NEAREST,
              cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // The extrinsics the operation resolves (Rodrigues both ways, with the
    // adjustment); the projection kernel itself is checked separately.
    cv::Mat R(3, 3, CV_32F);
    const zebapi::CameraCalibrationParam& c = impl.m_calib;
    for (int i = 0; i < 9; ++i) R.at<float>(i / 3, i % 3) = c.rotation[i];
    cv::Mat rvec;
    cv::Rodrigues(R, rvec);
    rvec.convertTo(rvec, CV_32F);
    if (c.extrinsicAdjustCount > 2) {
        for (int i = 0; i < 3; ++i) rvec.at<float>(i) += c.extrinsicAdjust[i];
    }
    cv::Mat adjusted;
    cv::Rodrigues(rvec, adjusted);
    adjusted.convertTo(adjusted, CV_32F);
    float Rf[9];
    for (int i = 0; i < 9; ++i) Rf[i] = adjusted.at<float>(i / 3, i % 3);
    const Pinhole lens{c.colorIntrinsics.fx, c.colorIntrinsics.fy, c.colorIntrinsics.cx,
                       c.colorIntrinsics.cy};
    zebapi::detail::ProjectDepthToColorReference(depth, layout, impl.m_rayMapX, impl.m_rayMapY, Rf,
                                                 c.translation, lens, aligned);
    cv::medianBlur(aligned, aligned, 5);
    Reference ref;
    ref.color.assign(undistorted.data, undistorted.data + undistorted.total() * 3);
    ref.depth.assign(aligned.ptr<unsigned short>(), aligned.ptr<unsigned short>() + aligned.total());
    return ref;
}

struct Output {
    unsigned char* color = nullptr;
    unsigned short* depth = nullptr;
    int w = 0, h = 0;
    ~Output() {
        delete[] color;
        delete[] depth;
    }
};

void ExpectSameAsPlainSequence(ReconstructionImpl& impl, const std::vector<unsigned short>& depth,
                               std::vector<unsigned char>& nv12) {
    const Reference ref = PlainSequence(impl, depth.data(), nv12.data(), kColorW, kColorH);
    Output out;
    out.depth = new unsigned short[depth.size()];
    std::copy(depth.begin(), depth.end(), out.depth);
    impl.MapDepthToRGB(&out.color, &out.depth, nv12.data(), kColorW, kColorH, out.w, out.h);
    ASSERT_EQ(out.w, kColorW);
    ASSERT_EQ(out.h, kColorH);
    long long colorDiff = 0, depthDiff = 0, depthSet = 0;
    for (std::size_t i = 0; i < ref.color.size(); ++i) colorDiff += out.color[i] != ref.color[i];
    for (std::size_t i = 0; i < ref.depth.size(); ++i) {
        depthDiff += out.depth[i] != ref.depth[i];
        depthSet += ref.depth[i] != 0;
    }
    EXPECT_EQ(colorDiff, 0);
    EXPECT_EQ(depthDiff, 0);
    EXPECT_GT(depthSet, kColorW * kColorH / 10) << "the frame must exercise the projection";
}

// A simulated pair: the colour camera's NV12 frame of a scene and the
// depth camera's truth of the same scene as a depth image.
struct SimulatedPair {
    std::vector<unsigned char> nv12;
    std::vector<unsigned short> depth;
};

SimulatedPair Simulate(const zebapi::CameraCalibrationParam& calib) {
    zebsim::SensorSetup setup;
    setup.calib = calib;
    const zebsim::CameraModel camera(setup);
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(3200.0, 800.0f));
    scene.boxes.push_back({{-400, -300, 1100}, {350, 250, 1600}, 900.0f});
    scene.spheres.push_back({{500, 200, 2000}, 300, 700.0f});
    const zebsim::Truth truth = zebsim::Render(scene, camera);
    const zebsim::ColorFrame frame = zebsim::RenderColorFrame(
        scene, zebsim::ColorCameraOf(calib), zebsim::DepthViewOf(setup));
    SimulatedPair pair;
    pair.nv12 = frame.nv12;
    pair.depth.resize(truth.depthMm.size());
    for (std::size_t i = 0; i < truth.depthMm.size(); ++i) {
        pair.depth[i] = static_cast<unsigned short>(truth.depthMm[i]);
    }
    return pair;
}

class RegistrationExactness : public ::testing::Test {
protected:
    void SetUp() override {
        impl_ = std::make_unique<ReconstructionImpl>();
        impl_->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        cal_ = zebtest::DualFreqCalibration();
        impl_->Init(cal_.binned, cal_.full);
    }
    void TearDown() override { impl_->Release(); }

    std::unique_ptr<ReconstructionImpl> impl_;
    zebtest::CalibrationPair cal_;
};

TEST_F(RegistrationExactness, SimulatedFrameEqualsThePlainSequence) {
    SimulatedPair pair = Simulate(cal_.full);
    ExpectSameAsPlainSequence(*impl_, pair.depth, pair.nv12);
}

// Random colour bytes (every chroma value, saturating conversions) and
// random depths with holes, with a strongly distorted colour lens so that
// the remap leaves a wide constant border, with and without the rotation
// adjustment.
TEST_F(RegistrationExactness, RandomFramesEqualThePlainSequence) {
    struct Case {
        const char* name;
        float k1, k2, p1;
        int adjustCount;
    };
    const Case cases[] = {{"barrel", 0.21f, -0.08f, 0.002f, 0},
                          {"pincushion_adjusted", -0.27f, 0.05f, -0.003f, 3},
                          {"no_distortion", 0.0f, 0.0f, 0.0f, 0}};
    std::mt19937 rng(20240611);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zebapi::CameraCalibrationParam full = cal_.full;
        full.colorIntrinsics.k1 = c.k1;
        full.colorIntrinsics.k2 = c.k2;
        full.colorIntrinsics.p1 = c.p1;
        full.extrinsicAdjustCount = c.adjustCount;
        full.extrinsicAdjust[0] = 0.01f;
        full.extrinsicAdjust[1] = -0.02f;
        full.extrinsicAdjust[2] = 0.015f;
        impl_->Init(cal_.binned, full);
        std::vector<unsigned char> nv12(kColorW * kColorH * 3 / 2);
        for (auto& b : nv12) b = static_cast<unsigned char>(rng());
        std::vector<unsigned short> depth(640 * 480);
        for (auto& d : depth) {
            const unsigned r = rng() % 20;
            d = static_cast<unsigned short>(r == 0 ? rng() % 12 : 400 + rng() % 7000);
        }
        ExpectSameAsPlainSequence(*impl_, depth, nv12);
    }
}

// Binned frames read every second ray; the vector projection loads them in
// pairs.
TEST_F(RegistrationExactness, BinnedFrameEqualsThePlainSequence) {
    impl_->m_binning = 2;
    std::mt19937 rng(5);
    std::vector<unsigned char> nv12(kColorW * kColorH * 3 / 2);
    for (auto& b : nv12) b = static_cast<unsigned char>(rng());
    std::vector<unsigned short> depth(320 * 240);
    for (auto& d : depth) d = static_cast<unsigned short>(300 + rng() % 5000);
    ExpectSameAsPlainSequence(*impl_, depth, nv12);
}

// Maps installed by a host after Init are other matrices than the ones the
// table was built from: the operation must follow them, not the table.
TEST_F(RegistrationExactness, MapsReplacedAfterInitAreFollowed) {
    cv::Mat mapX(kColorH, kColorW, CV_32FC1), mapY(kColorH, kColorW, CV_32FC1);
    for (int r = 0; r < kColorH; ++r) {
        for (int c = 0; c < kColorW; ++c) {
            mapX.at<float>(r, c) = 1919.4f - c;  // mirrored, and half-way cases
            mapY.at<float>(r, c) = r * 1.01f - 4.5f;
        }
    }
    impl_->m_colorMapX = mapX;
    impl_->m_colorMapY = mapY;
    SimulatedPair pair = Simulate(cal_.full);
    ExpectSameAsPlainSequence(*impl_, pair.depth, pair.nv12);
}

// --- the projection kernel on both paths -------------------------------------------

// Rays, rotations and lenses that put points on every edge of the output, on
// the stamp boundary, behind the camera, on the camera centre and at NaN;
// widths that leave every remainder of the eight-wide steps.
class ProjectionPaths : public zebtest::PathTest {};

TEST_P(ProjectionPaths, VectorProjectionEqualsTheScalarLoop) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> ray(-0.9f, 0.9f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Size {
        int depthW, depthH, binning, outW, outH;
    };
    const Size sizes[] = {{640, 480, 1, 1920, 1080}, {320, 240, 2, 1920, 1080}, {13, 7, 1, 40, 30},
                          {1, 5, 1, 9, 9},           {23, 3, 2, 5, 4},          {8, 2, 1, 3, 3}};
    const float R[9] = {0.998f, -0.017f, -0.061f, 0.015f, 0.9996f, -0.025f, 0.061f, 0.024f, 0.998f};
    const float T[3] = {-25.0f, 13.5f, -900.0f};  // some points land behind the camera
    for (const Size& s : sizes) {
        const int mapW = s.depthW * s.binning;
        const int mapH = s.depthH * s.binning;
        std::vector<float> rayX(static_cast<std::size_t>(mapW) * mapH), rayY(rayX.size());
        for (std::size_t i = 0; i < rayX.size(); ++i) {
            rayX[i] = ray(rng);
            rayY[i] = ray(rng);
            if (i % 97 == 5) rayX[i] = nan;
            if (i % 89 == 3) rayY[i] = std::numeric_limits<float>::infinity();
        }
        std::vector<unsigned short> depth(static_cast<std::size_t>(s.depthW) * s.depthH);
        for (auto& d : depth) d = static_cast<unsigned short>(rng() % 8 == 0 ? rng() % 12 : rng() % 6000);
        const DepthLayout layout{s.depthW, s.depthH, s.binning, mapW};
        const Pinhole lens{0.45f * s.outW, 0.45f * s.outW, 0.5f * s.outW, 0.5f * s.outH};
        cv::Mat expected = cv::Mat::zeros(s.outH, s.outW, CV_16UC1);
        zebapi::detail::ProjectDepthToColorReference(depth.data(), layout, rayX.data(), rayY.data(), R,
                                                     T, lens, expected);
        ASSERT_GT(cv::countNonZero(expected), 0);
        cv::Mat actual = cv::Mat::zeros(s.outH, s.outW, CV_16UC1);
        zebapi::detail::ProjectDepthToColor(depth.data(), layout, rayX.data(), rayY.data(), R, T, lens, actual,
                                            Path());
        EXPECT_EQ(cv::countNonZero(actual != expected), 0)
            << s.depthW << " x " << s.depthH << " binning " << s.binning;
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(ProjectionPaths);

// --- the colour undistortion through runs -------------------------------------

namespace colour {

using zebapi::detail::BuildRemapPlan;
using zebapi::detail::RemapPlan;

// Maps of the kinds the run plan meets: undistortion of mild and strong
// lenses (with their constant borders), a shift with half-way coordinates,
// and maps it must refuse (mirrored rows, rows far apart).
struct MapCase {
    const char* name;
    int w, h;
    bool planned;  // whether a plan is expected to exist
    std::function<void(int r, int c, float& x, float& y)> map;
};

std::vector<MapCase> MapCases() {
    auto undistortion = [](double k1, double w, double h) {
        return [=](int r, int c, float& x, float& y) {
            const double f = 0.7 * w;
            const double nx = (c - w / 2) / f, ny = (r - h / 2) / f;
            const double s = 1 + k1 * (nx * nx + ny * ny);
            x = static_cast<float>(w / 2 + nx * s * f);
            y = static_cast<float>(h / 2 + ny * s * f);
        };
    };
    return {
        {"mild_barrel_full_frame", 1920, 1080, true, undistortion(0.08, 1920, 1080)},
        {"mild_pincushion_small", 64, 36, true, undistortion(-0.1, 64, 36)},
        {"strong_barrel_wide_border", 160, 90, true, undistortion(0.35, 160, 90)},
        {"shift_rows_half_way", 48, 20, true,
         [](int r, int c, float& x, float& y) {
             x = c + 2.25f;
             y = r - 1.5f;  // half to even: rows repeat and skip, the top is border
         }},
        {"columns_half_way", 48, 20, false,
         [](int r, int c, float& x, float& y) {
             x = c + 2.5f;  // half to even: runs of one or two pixels
             y = static_cast<float>(r);
         }},
        {"mirrored", 64, 16, false,
         [](int r, int c, float& x, float& y) {
             x = 63.0f - c;
             y = static_cast<float>(r);
         }},
        {"rows_far_apart", 32, 400, false,
         [](int r, int c, float& x, float& y) {
             x = static_cast<float>(c);
             y = static_cast<float>((r * 37) % 400);
         }},
    };
}

// The case's maps, m.w x m.h.
void FillMaps(const MapCase& m, cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(m.h, m.w, CV_32FC1);
    mapY.create(m.h, m.w, CV_32FC1);
    for (int r = 0; r < m.h; ++r) {
        for (int c = 0; c < m.w; ++c) m.map(r, c, mapX.at<float>(r, c), mapY.at<float>(r, c));
    }
}

TEST(ColourRuns, PlanEqualsThePerPixelGather) {
    if (!zebapi::detail::PathAvailable(KernelPath::kAvx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    std::mt19937 rng(17);
    for (const MapCase& m : MapCases()) {
        SCOPED_TRACE(m.name);
        cv::Mat mapX, mapY;
        FillMaps(m, mapX, mapY);
        const auto entries = zebapi::detail::BuildColorRemapEntries(mapX, mapY);
        const RemapPlan plan = BuildRemapPlan(entries.get(), m.w, m.h);
        EXPECT_EQ(plan.windowRows > 0, m.planned);
        if (plan.windowRows == 0) continue;
        std::vector<unsigned char> nv12(static_cast<std::size_t>(m.w) * m.h * 3 / 2);
        for (auto& b : nv12) b = static_cast<unsigned char>(rng());
        const std::size_t bytes = static_cast<std::size_t>(m.w) * m.h * 3;
        std::vector<unsigned char> expected(bytes);
        zebapi::detail::RemapGatherNv12ToBgrReference(nv12.data(), m.w, m.h, entries.get(),
                                                      static_cast<std::size_t>(m.w) * m.h, expected.data());
        // Exactly the image's size on the heap: a block copy past its end
        // shows under the address sanitizer.
        std::unique_ptr<unsigned char[]> actual(new unsigned char[bytes]);
        zebapi::detail::RemapNv12ThroughPlan(plan, nv12.data(), actual.get());
        EXPECT_EQ(std::memcmp(actual.get(), expected.data(), bytes), 0);
        // And the same as OpenCV's conversion followed by its remap.
        cv::Mat bgr, remapped;
        cv::cvtColor(cv::Mat(m.h * 3 / 2, m.w, CV_8UC1, nv12.data()), bgr, cv::COLOR_YUV2BGR_NV12);
        cv::remap(bgr, remapped, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        EXPECT_EQ(std::memcmp(actual.get(), remapped.data, bytes), 0);
    }
}

// UndistortColor on every path equals OpenCV's conversion followed by its
// remap, whichever way the frame goes: through the runs of its own table,
// through the per-pixel gather where the maps give no runs, and through
// OpenCV's calls when the table was built from other maps.
TEST(ColourRuns, UndistortColorEqualsOpenCvWhateverTheRoute) {
    std::mt19937 rng(23);
    for (const MapCase& m : MapCases()) {
        SCOPED_TRACE(m.name);
        cv::Mat mapX, mapY;
        FillMaps(m, mapX, mapY);
        zebapi::detail::ColorRemapTable table;
        table.mapX = mapX;
        table.mapY = mapY;
        table.entries = zebapi::detail::BuildColorRemapEntries(mapX, mapY);
        table.plan = BuildRemapPlan(table.entries.get(), m.w, m.h);
        std::vector<unsigned char> nv12(static_cast<std::size_t>(m.w) * m.h * 3 / 2);
        for (auto& b : nv12) b = static_cast<unsigned char>(rng());
        cv::Mat bgr, want;
        cv::cvtColor(cv::Mat(m.h * 3 / 2, m.w, CV_8UC1, nv12.data()), bgr, cv::COLOR_YUV2BGR_NV12);
        cv::remap(bgr, want, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        // Equal maps in other buffers: the table is not theirs.
        const cv::Mat otherX = mapX.clone(), otherY = mapY.clone();
        const std::size_t bytes = static_cast<std::size_t>(m.w) * m.h * 3;
        for (KernelPath path : zebtest::AvailablePaths()) {
            for (bool own : {true, false}) {
                // Exactly the image's size, filled with a colour the output
                // never has everywhere, so that a pixel left unwritten shows.
                std::vector<unsigned char> got(bytes, 0xA5);
                zebapi::detail::UndistortColor(&table, own ? mapX : otherX, own ? mapY : otherY, nv12.data(),
                                               got.data(), path);
                EXPECT_EQ(std::memcmp(got.data(), want.data, bytes), 0)
                    << zebtest::PathName(path) << (own ? " own table" : " other maps");
            }
        }
    }
}

// A table of runs whose entries point at the first column or row past the
// frame (a table made for a larger frame): those pixels become runs of zeros,
// as the per-pixel gather gives them, and no copy reads past a source row.
TEST(ColourRuns, EntriesPastTheFrameBecomeZeros) {
    if (!zebapi::detail::PathAvailable(KernelPath::kAvx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    const int w = 32, h = 8;
    std::vector<std::uint32_t> entries(static_cast<std::size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Row r samples source row r shifted right by 3: the last three
            // columns point at columns w .. w + 2; the last row at row h.
            const std::uint32_t y = r + 1 < h ? r : h;
            entries[static_cast<std::size_t>(r) * w + c] = (y << 16) | static_cast<std::uint32_t>(c + 3);
        }
    const RemapPlan plan = BuildRemapPlan(entries.data(), w, h);
    ASSERT_GT(plan.windowRows, 0);
    std::vector<unsigned char> nv12(static_cast<std::size_t>(w) * h * 3 / 2);
    std::mt19937 rng(3);
    for (auto& b : nv12) b = static_cast<unsigned char>(16 + rng() % 200);
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 3;
    std::vector<unsigned char> expected(bytes);
    zebapi::detail::RemapGatherNv12ToBgrReference(nv12.data(), w, h, entries.data(), entries.size(),
                                                  expected.data());
    std::vector<unsigned char> actual(bytes, 99);
    zebapi::detail::RemapNv12ThroughPlan(plan, nv12.data(), actual.data());
    EXPECT_EQ(actual, expected);
    for (int c = w - 3; c < w; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(actual[3 * c + k], 0) << "column " << c;
}

// The colour lens of the calibration the library ships with tests gives a
// plan, so the registration frames above go through the runs.
TEST(ColourRuns, RegistrationCalibrationIsPlanned) {
    ReconstructionImpl impl;
    impl.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    impl.Init(cal.binned, cal.full);
    const auto entries = zebapi::detail::BuildColorRemapEntries(impl.m_colorMapX, impl.m_colorMapY);
    EXPECT_GT(BuildRemapPlan(entries.get(), kColorW, kColorH).windowRows, 0);
    impl.Release();
}

}  // namespace colour

}  // namespace

// A simulated dual-frequency frame of a known scene, from raw planes to the
// files and images a host keeps: depth through CalculateDepth, the point cloud
// through GetCloudPoint and SavePointCloud read back by Open3D and compared
// with the scene, and the depth registered onto the colour camera's NV12
// frame, compared with where the scene puts it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "color_frame.h"
#include "raw_simulator.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 640, kH = 480;
constexpr int kColorW = 1920, kColorH = 1080;

// A wall, a box in front of it, a ball and a slanted panel, all well inside
// the 7.5 m range.
zebsim::Scene TestScene() {
    zebsim::Scene s;
    s.planes.push_back(zebsim::FrontoParallelPlane(2500.0, 1500.0f));
    s.boxes.push_back({{-350.0, -250.0, 1200.0}, {250.0, 200.0, 1500.0}, 1500.0f});
    s.spheres.push_back({{600.0, 350.0, 1800.0}, 220.0, 1500.0f});
    s.planes.push_back({-1.0, 0.0, 0.6, 2100.0, 1300.0f});  // slanted panel on the left
    return s;
}

struct Pipeline {
    zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
    zebsim::SensorSetup setup;
    std::unique_ptr<zebsim::CameraModel> camera;
    zebsim::Truth truth;
    zebsim::RawFrame frame;
    std::unique_ptr<zebapi::ReconstructionImpl> impl;
    unsigned short* depth = nullptr;

    Pipeline() {
        setup.stream = zebapi::STREAM_VGA_DUAL_FREQ;
        // A camera whose lens its model corrects: the cloud and the
        // registration are checked, not the generic model's pinhole rays.
        setup.calib = zebsim::LensTheModelCorrects(setup.device, calib.full);
        camera = std::make_unique<zebsim::CameraModel>(setup);
        truth = zebsim::Render(TestScene(), *camera);
        frame = zebsim::Synthesize(*camera, truth);
        impl = std::make_unique<zebapi::ReconstructionImpl>();
        impl->SetType(setup.device, setup.stream);
        impl->Init(calib.binned, calib.full);
        impl->OpenFilter(false);
        impl->CalculateDepth(frame.data(), &depth, frame.width, frame.height);
    }
    ~Pipeline() {
        delete[] depth;
        impl->Release();
    }
};

// Border and corner cuts of the point cloud at margin 50 (640 x 480, no binning).
bool Retained(int row, int col) {
    const int m = 50;
    return 2 <= row && row <= kH - 2 && 2 <= col && col <= kW - 2 && m <= col + row &&
           col + row <= kW + kH - m && col - row <= kW - m && row - col <= kH - m;
}

std::vector<double> ReadBackWithOpen3d(const fs::path& ply, const fs::path& dir) {
    const fs::path out = dir / "points.bin";
    const std::string script = std::string(ZEB_SOURCE_DIR) + "/tests/output/read_ply.py";
    const std::string command = std::string(ZEB_PYTHON) + " '" + script + "' '" + ply.string() +
                                "' '" + out.string() + "' > '" + (dir / "python.log").string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream log(dir / "python.log");
        ADD_FAILURE() << "Open3D reader failed: "
                      << std::string(std::istreambuf_iterator<char>(log), {});
        return {};
    }
    std::ifstream in(out, std::ios::binary);
    std::int64_t count = 0;
    in.read(reinterpret_cast<char*>(&count), sizeof(count));
    std::vector<double> xyz(static_cast<std::size_t>(3 * count));
    in.read(reinterpret_cast<char*>(xyz.data()), static_cast<std::streamsize>(xyz.size() * 8));
    EXPECT_TRUE(in.good());
    return xyz;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zeb_e2e_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(EndToEnd, PointCloudFileHoldsTheScene) {
    Pipeline p;
    ASSERT_EQ(p.impl->m_width, kW);
    ASSERT_EQ(p.impl->m_height, kH);
    std::vector<float> points(3 * kW * kH);
    p.impl->GetCloudPoint(p.depth, points.data(), kW, kH);
    p.impl->SavePointCloud(points.data(), (dir_ / "scene").string());

    const std::vector<double> xyz = ReadBackWithOpen3d(dir_ / "scene_0.ply", dir_);
    ASSERT_EQ(xyz.size(), 3u * kW * kH) << "one point per pixel";

    // Every measured pixel inside the cut is the scene point its ray meets:
    // the depth within 2 mm, the file's truncation within 1 mm more, and x
    // and y scaled by at most the ray's slope.
    long checked = 0, bad = 0;
    std::string firstBad;
    for (int row = 0; row < kH; ++row) {
        for (int col = 0; col < kW; ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * kW + col;
            const double* got = &xyz[3 * i];
            const bool measured = p.frame.expect[i] == zebsim::kExpectDepth;
            if (!Retained(row, col) || !measured) {
                if (!Retained(row, col) && (got[0] != 0 || got[1] != 0 || got[2] != 0)) {
                    ++bad;
                    if (firstBad.empty()) firstBad = "cut pixel " + std::to_string(i) + " not 0";
                }
                continue;
            }
            ++checked;
            const double z = p.truth.depthMm[i];
            const double rx = p.camera->rayX(col, row), ry = p.camera->rayY(col, row);
            const double expected[3] = {rx * z, ry * z, z};
            const double tolerance[3] = {1.0 + 2.0 * std::fabs(rx) + 0.5,
                                         1.0 + 2.0 * std::fabs(ry) + 0.5, 3.0};
            for (int a = 0; a < 3; ++a) {
                if (std::fabs(got[a] - expected[a]) > tolerance[a]) {
                    ++bad;
                    if (firstBad.empty()) {
                        firstBad = "pixel (" + std::to_string(col) + "," + std::to_string(row) +
                                   ") axis " + std::to_string(a) + " got " +
                                   std::to_string(got[a]) + " scene " +
                                   std::to_string(expected[a]);
                    }
                    break;
                }
            }
        }
    }
    EXPECT_GT(checked, kW * kH * 9 / 10);
    EXPECT_EQ(bad, 0) << firstBad;
}

// Half-width of the band around depth edges of the colour image where the
// two cameras legitimately disagree: the colour camera sees past an edge what
// the depth camera cannot, and projected points of both sides compete for
// the same cells (15 colour pixels for the box at this baseline), plus the
// reach of the stamp and the median.
constexpr int kEdgeBand = 20;
// Rows and columns at the colour image's border where the stamp and the
// median window run out.
constexpr int kImageBorder = 3;

TEST_F(EndToEnd, RegisteredDepthLandsWhereTheSceneIs) {
    Pipeline p;
    const zebsim::ColorCamera color = zebsim::ColorCameraOf(p.calib.full);
    const zebsim::ColorFrame cf =
        zebsim::RenderColorFrame(TestScene(), color, zebsim::DepthViewOf(p.setup));
    ASSERT_EQ(cf.width, kColorW);

    std::vector<unsigned char> nv12 = cf.nv12;
    unsigned char* bgr = nullptr;
    int w = 0, h = 0;
    p.impl->MapDepthToRGB(&bgr, &p.depth, nv12.data(), kColorW, kColorH, w, h);
    ASSERT_EQ(w, kColorW);
    ASSERT_EQ(h, kColorH);
    std::unique_ptr<unsigned char[]> colorOut(bgr);
    const unsigned short* aligned = p.depth;

    // Depth edges of the scene as the colour camera sees it, widened.
    const cv::Mat truth(kColorH, kColorW, CV_32FC1, const_cast<float*>(cf.depthMm.data()));
    cv::Mat edges = cv::Mat::zeros(kColorH, kColorW, CV_8UC1);
    for (int v = 0; v + 1 < kColorH; ++v) {
        for (int u = 0; u + 1 < kColorW; ++u) {
            const float d = truth.at<float>(v, u);
            if (std::fabs(d - truth.at<float>(v, u + 1)) > 30.0f ||
                std::fabs(d - truth.at<float>(v + 1, u)) > 30.0f) {
                edges.at<unsigned char>(v, u) = 255;
            }
        }
    }
    cv::dilate(edges, edges,
               cv::getStructuringElement(cv::MORPH_RECT, {2 * kEdgeBand + 1, 2 * kEdgeBand + 1}));

    long checked = 0, bad = 0, onBox = 0;
    std::string firstBad;
    for (int v = 0; v < kColorH; ++v) {
        for (int u = 0; u < kColorW; ++u) {
            const std::size_t i = static_cast<std::size_t>(v) * kColorW + u;
            const int dp = cf.depthPixel[i];
            if (dp < 0 || edges.at<unsigned char>(v, u)) continue;
            // The stamp does not reach the two outermost rows and columns.
            if (u < kImageBorder || v < kImageBorder || u >= kColorW - kImageBorder ||
                v >= kColorH - kImageBorder) {
                continue;
            }
            // Only where the depth camera measured, well inside its frame.
            const int dr = dp / kW, dc = dp % kW;
            if (dr < 4 || dr >= kH - 4 || dc < 4 || dc >= kW - 4) continue;
            if (p.frame.expect[dp] != zebsim::kExpectDepth) continue;
            ++checked;
            if (std::fabs(truth.at<float>(v, u) - 1200.0f) < 1.0f) ++onBox;
            // The local slope of the surface bounds how far a neighbouring
            // depth pixel's value may differ.
            float lo = truth.at<float>(v, u), hi = lo;
            for (int dv = -3; dv <= 3; ++dv) {
                for (int du = -3; du <= 3; ++du) {
                    const int vv = std::min(std::max(v + dv, 0), kColorH - 1);
                    const int uu = std::min(std::max(u + du, 0), kColorW - 1);
                    lo = std::min(lo, truth.at<float>(vv, uu));
                    hi = std::max(hi, truth.at<float>(vv, uu));
                }
            }
            const float d = aligned[i];
            if (d < lo - 3.0f || d > hi + 3.0f) {
                ++bad;
                if (firstBad.empty()) {
                    firstBad = "colour pixel (" + std::to_string(u) + "," + std::to_string(v) +
                               ") scene " + std::to_string(truth.at<float>(v, u)) + " got " +
                               std::to_string(d);
                }
            }
        }
    }
    EXPECT_GT(checked, kColorW * kColorH / 2);
    EXPECT_GT(onBox, 100000);
    EXPECT_EQ(bad, 0) << firstBad << " (" << bad << " of " << checked << ")";

    // The undistorted colour image shows the scene's texture where the ideal
    // pinhole camera would: compared inside texture squares, away from their
    // edges, allowing for the NV12 round trip.
    const cv::Mat ideal(kColorH, kColorW, CV_8UC3, const_cast<std::uint8_t*>(cf.bgr.data()));
    const cv::Mat got(kColorH, kColorW, CV_8UC3, colorOut.get());
    cv::Mat lo, hi;
    const cv::Mat window = cv::getStructuringElement(cv::MORPH_RECT, {7, 7});
    cv::erode(ideal, lo, window);
    cv::dilate(ideal, hi, window);
    long compared = 0, mismatched = 0;
    for (int v = 0; v < kColorH; ++v) {
        for (int u = 0; u < kColorW; ++u) {
            if (lo.at<cv::Vec3b>(v, u) != hi.at<cv::Vec3b>(v, u)) continue;  // an edge nearby
            if (ideal.at<cv::Vec3b>(v, u) == cv::Vec3b(0, 0, 0)) continue;
            // Undistorted pixels whose raw position lies outside the raw
            // frame have nothing to show.
            double xd, yd;
            const zebsim::Lens& lens = color.lens;
            zebsim::Distort(lens, (u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy, xd, yd);
            const double ru = lens.fx * xd + lens.cx, rv = lens.fy * yd + lens.cy;
            if (ru < 1.0 || rv < 1.0 || ru > kColorW - 2.0 || rv > kColorH - 2.0) continue;
            ++compared;
            for (int k = 0; k < 3; ++k) {
                if (std::abs(got.at<cv::Vec3b>(v, u)[k] - ideal.at<cv::Vec3b>(v, u)[k]) > 16) {
                    ++mismatched;
                    break;
                }
            }
        }
    }
    EXPECT_GT(compared, kColorW * kColorH / 2);
    EXPECT_EQ(mismatched, 0) << "of " << compared;
}

}  // namespace

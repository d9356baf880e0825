// Coloured point clouds on a simulated scene: each point the colour camera
// sees takes the scene's own colour where the point projects, and the
// points it does not see (behind the box, from its viewpoint) are marked.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "color_frame.h"
#include "raw_simulator.h"
#include "zebreconstruction/io/coloured_cloud.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

zebapi::ReconstructionImpl& Library() {
    return *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

TEST(ColouredCloud, PointsTakeTheScenesColourAndHiddenOnesAreMarked) {
    zebapi::ReconstructionImpl& lib = Library();
    lib.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    lib.OpenFilter(false);
    // A wall, a box before it and a ball: the box hides part of the wall
    // from one camera but not from the other.
    zebsim::Scene scene;
    scene.planes.push_back(zebsim::FrontoParallelPlane(2400.0, 700.0f));
    scene.boxes.push_back({{-250, -200, 900}, {150, 250, 1100}, 900.0f});
    scene.spheres.push_back({{600, -300, 1800}, 220, 800.0f});
    zebsim::SensorSetup setup;
    setup.calib = lib.m_calibFull;
    const zebsim::CameraModel camera(setup);
    const zebsim::RawFrame raw = zebsim::Synthesize(camera, zebsim::Render(scene, camera));
    unsigned short* computed = nullptr;
    lib.CalculateDepth(raw.data(), &computed, raw.width, raw.height);
    std::unique_ptr<unsigned short[]> owned(computed);
    const cv::Mat depth(raw.height, raw.width, CV_16UC1, computed);

    const zebsim::ColorCamera colour = zebsim::ColorCameraOf(lib.m_calibFull);
    const zebsim::ColorFrame frame = zebsim::RenderColorFrame(scene, colour, zebsim::DepthViewOf(setup));
    const zebapi::Aligner aligner(lib);
    cv::Mat rgb, seen;
    zebio::ColourPoints(aligner, depth, frame.nv12.data(), rgb, seen);
    ASSERT_EQ(rgb.size(), depth.size());
    std::vector<float> points(3 * depth.total());
    lib.GetCloudPoint(computed, points.data(), depth.cols, depth.rows);

    std::size_t valid = 0, seenCount = 0, rightColour = 0, seenAtItsDepth = 0, unseen = 0;
    std::size_t hidden = 0, hiddenMarked = 0;  // points the scene hides from the colour camera
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * depth.cols + c;
            if (depth.at<std::uint16_t>(r, c) <= 1) {
                EXPECT_EQ(seen.at<uchar>(r, c), 0) << "a pixel without depth marked as seen";
                continue;
            }
            ++valid;
            // Where the point lands in the undistorted colour image, rounded.
            const double P[3] = {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
            double Q[3];
            for (int k = 0; k < 3; ++k)
                Q[k] = colour.R[3 * k] * P[0] + colour.R[3 * k + 1] * P[1] + colour.R[3 * k + 2] * P[2] + colour.T[k];
            const long u = std::lround(colour.lens.fx * Q[0] / Q[2] + colour.lens.cx);
            const long v = std::lround(colour.lens.fy * Q[1] / Q[2] + colour.lens.cy);
            const bool inside = Q[2] > 0 && u >= 0 && v >= 0 && u < colour.width && v < colour.height;
            const std::size_t j = inside ? static_cast<std::size_t>(v) * colour.width + static_cast<std::size_t>(u) : 0;
            const bool truthHidden = inside && frame.depthMm[j] > 0 && frame.depthMm[j] < P[2] - 30.0;
            hidden += truthHidden;
            hiddenMarked += truthHidden && !seen.at<uchar>(r, c);
            if (seen.at<uchar>(r, c)) {
                ++seenCount;
                if (!inside) continue;
                const cv::Vec3b got = rgb.at<cv::Vec3b>(r, c);
                const std::uint8_t* truth = &frame.bgr[3 * j];  // blue, green, red
                rightColour += std::abs(got[0] - truth[2]) <= 24 && std::abs(got[1] - truth[1]) <= 24 &&
                               std::abs(got[2] - truth[0]) <= 24;
                seenAtItsDepth += std::fabs(frame.depthMm[j] - P[2]) < 30.0;
            } else {
                ++unseen;
                EXPECT_EQ(rgb.at<cv::Vec3b>(r, c), cv::Vec3b(0, 0, 0));
            }
        }
    ASSERT_GT(valid, depth.total() / 2);
    ASSERT_GT(seenCount, valid / 2);
    // The texture's squares meet at edges where NV12's shared chroma and a
    // rounding of the projection may pick the neighbour's colour.
    EXPECT_GT(double(rightColour) / double(seenCount), 0.93) << rightColour << " of " << seenCount;
    EXPECT_GT(double(seenAtItsDepth) / double(seenCount), 0.97) << seenAtItsDepth << " of " << seenCount;
    // Every point the scene hides is marked; the depth test also marks a
    // thin band along the occluding edge, never much more.
    ASSERT_GT(hidden, 100u) << "the scene should hide some of the wall from the colour camera";
    EXPECT_EQ(hiddenMarked, hidden);
    EXPECT_LT(double(unseen), 0.01 * double(valid)) << unseen << " unseen of " << valid;
}

}  // namespace

// Orientation: a depth image computed from a mirrored recording, turned
// into the calibration's orientation, gives the same points and the same
// registration as the recording made upright. Without the turn the floor
// of a vertically flipped recording becomes the ceiling.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "raw_simulator.h"
#include "zebreconstruction/io/orientation.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

zebapi::ReconstructionImpl& Library() {
    return *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

TEST(Orientation, EachFlipModeMirrorsItsAxes) {
    // 3 x 2: pixel (x, y) holds 10 y + x.
    const cv::Mat image = (cv::Mat_<std::uint16_t>(2, 3) << 0, 1, 2, 10, 11, 12);
    const struct {
        zebapi::FlipMode flip;
        std::vector<std::uint16_t> expected;
    } cases[] = {
        {zebapi::FLIP_NONE, {0, 1, 2, 10, 11, 12}},
        {zebapi::FLIP_VERTICAL, {10, 11, 12, 0, 1, 2}},
        {zebapi::FLIP_HORIZONTAL, {2, 1, 0, 12, 11, 10}},
        {zebapi::FLIP_BOTH, {12, 11, 10, 2, 1, 0}},
        {static_cast<zebapi::FlipMode>(7), {0, 1, 2, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flip);
        const cv::Mat turned = zebio::ToCalibrationOrientation(image, c.flip);
        EXPECT_EQ(std::vector<std::uint16_t>(turned.begin<std::uint16_t>(), turned.end<std::uint16_t>()), c.expected);
        EXPECT_NE(turned.data, image.data);
        std::vector<std::uint16_t> inPlace(image.begin<std::uint16_t>(), image.end<std::uint16_t>());
        zebio::ToCalibrationOrientationInPlace(inPlace.data(), 3, 2, c.flip);
        EXPECT_EQ(inPlace, c.expected);
    }
}

// A scene that no mirror maps onto itself: a wall sloping away towards the
// bottom, a box at the upper left, a ball at the lower right.
zebsim::Scene Scene() {
    zebsim::Scene scene;
    scene.planes.push_back({0.0, -0.35, 1.0, 2600.0, 700.0f});
    scene.boxes.push_back({{-900, -700, 1300}, {-300, -200, 1600}, 900.0f});
    scene.spheres.push_back({{500, 350, 1800}, 250, 800.0f});
    return scene;
}

struct Frame {
    std::vector<std::uint16_t> depth;
    int width = 0, height = 0;
};

Frame DepthOf(zebapi::FlipMode flip) {
    zebapi::ReconstructionImpl& lib = Library();
    lib.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    lib.OpenFilter(false);
    zebsim::SensorSetup setup;
    setup.calib = lib.m_calibFull;
    setup.flip = flip;
    const zebsim::CameraModel camera(setup);
    const zebsim::RawFrame raw = zebsim::Synthesize(camera, zebsim::Render(Scene(), camera));
    lib.SetFlipMode(flip);
    unsigned short* depth = nullptr;
    lib.CalculateDepth(raw.data(), &depth, raw.width, raw.height);
    std::unique_ptr<unsigned short[]> owned(depth);
    Frame f;
    f.width = raw.width;
    f.height = raw.height;
    f.depth.assign(depth, depth + static_cast<std::size_t>(raw.width) * raw.height);
    lib.SetFlipMode(zebapi::FLIP_NONE);
    return f;
}

std::vector<float> CloudOf(std::vector<std::uint16_t> depth, int w, int h) {
    std::vector<float> points(3 * depth.size());
    Library().GetCloudPoint(depth.data(), points.data(), w, h);
    return points;
}

std::vector<std::uint16_t> RegisteredOf(const std::vector<std::uint16_t>& depth) {
    std::vector<unsigned char> nv12(1920 * 1080 * 3 / 2, 128);
    unsigned short* aligned = new unsigned short[depth.size()];
    std::copy(depth.begin(), depth.end(), aligned);
    unsigned char* colour = nullptr;
    int w = 0, h = 0;
    Library().MapDepthToRGB(&colour, &aligned, nv12.data(), 1920, 1080, w, h);
    std::unique_ptr<unsigned short[]> ownedDepth(aligned);
    std::unique_ptr<unsigned char[]> ownedColour(colour);
    return std::vector<std::uint16_t>(aligned, aligned + static_cast<std::size_t>(w) * h);
}

// Share of the pixels with a depth in both images where they differ by
// more than `mm`. (The rows the tag mode leaves out lie at the raw frame's
// edge, so they differ between orientations and are not compared.)
double ShareOff(const std::vector<std::uint16_t>& reference, const std::vector<std::uint16_t>& other, int mm) {
    std::size_t valid = 0, off = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] <= 1 || other[i] <= 1) continue;
        ++valid;
        off += std::abs(int(reference[i]) - int(other[i])) > mm;
    }
    EXPECT_GT(valid, reference.size() / 3) << "too few pixels to compare";
    return valid ? double(off) / double(valid) : 1.0;
}

TEST(Orientation, MirroredRecordingsGiveTheUprightCloudAndRegistration) {
    const Frame upright = DepthOf(zebapi::FLIP_NONE);
    const std::vector<float> uprightCloud = CloudOf(upright.depth, upright.width, upright.height);
    const std::vector<std::uint16_t> uprightRegistered = RegisteredOf(upright.depth);
    for (zebapi::FlipMode flip : {zebapi::FLIP_VERTICAL, zebapi::FLIP_HORIZONTAL, zebapi::FLIP_BOTH}) {
        SCOPED_TRACE(flip);
        Frame mirrored = DepthOf(flip);
        // The raw orientation is not the calibration's: most pixels are far off.
        EXPECT_GT(ShareOff(upright.depth, mirrored.depth, 50), 0.3);
        EXPECT_GT(ShareOff(uprightRegistered, RegisteredOf(mirrored.depth), 50), 0.3);
        zebio::ToCalibrationOrientationInPlace(mirrored.depth.data(), mirrored.width, mirrored.height, flip);
        EXPECT_LT(ShareOff(upright.depth, mirrored.depth, 1), 0.001);

        const std::vector<float> cloud = CloudOf(mirrored.depth, mirrored.width, mirrored.height);
        std::size_t far = 0, valid = 0;
        for (std::size_t i = 0; i < upright.depth.size(); ++i) {
            if (upright.depth[i] <= 1 || mirrored.depth[i] <= 1) continue;
            ++valid;
            const float dx = cloud[3 * i] - uprightCloud[3 * i], dy = cloud[3 * i + 1] - uprightCloud[3 * i + 1],
                        dz = cloud[3 * i + 2] - uprightCloud[3 * i + 2];
            far += std::sqrt(dx * dx + dy * dy + dz * dz) > 2.0f;
        }
        ASSERT_GT(valid, upright.depth.size() / 2);
        EXPECT_LT(double(far) / double(valid), 0.001);
        // The hole filling and smoothing of the registration reach a few
        // pixels into the rows left out, so a few more pixels differ there.
        EXPECT_LT(ShareOff(uprightRegistered, RegisteredOf(mirrored.depth), 2), 0.005);
    }
}

}  // namespace

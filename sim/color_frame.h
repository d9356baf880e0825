// zebsim: the colour camera beside the time-of-flight camera. Renders the raw
// 1920 x 1080 NV12 frame the colour camera records of a scene (lens
// distortion included), together with ground truth on the undistorted image:
// the ideal colour, and the depth-camera depth of the point each undistorted
// pixel sees, so that registration can be checked where the scene predicts.
//
// Typical use:
//
//   zebsim::ColorCamera color = zebsim::ColorCameraOf(calib);  // lens + pose
//   zebsim::DepthView view = zebsim::DepthViewOf(setup);        // for visibility
//   zebsim::ColorFrame frame = zebsim::RenderColorFrame(scene, color, view);
//   impl->MapDepthToRGB(&bgr, &depth, frame.nv12.data(), frame.width, frame.height, w, h);
//   // where frame.seenByDepth[i], depth[i] is close to frame.depthMm[i]
//
// Scenes are those of raw_simulator.h, in depth-camera coordinates (mm).
// Surfaces carry their textures (scene.h), by default a checkerboard of
// kTextureCellMm squares in two colours per surface, so that a misregistered
// colour image shows.
#pragma once

#include <cstdint>
#include <vector>

#include "lens.h"
#include "raw_simulator.h"
#include "scene.h"
#include "zebreconstruction/reconstruction.h"

namespace zebsim {

// The colour camera: its lens and the rigid transform from depth-camera to
// colour-camera coordinates, P_colour = R P_depth + T (R row-major, T mm).
struct ColorCamera {
    int width = 1920;
    int height = 1080;
    Lens lens{};
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double T[3] = {0, 0, 0};
};

// The colour camera a calibration record describes: the stored colour lens,
// and the stored rotation turned by the rotation-vector increments
// extrinsicAdjust[0..2] when extrinsicAdjustCount is above 2. A record whose
// colour fx is 0 or NaN describes the camera's factory lens and pose instead.
ColorCamera ColorCameraOf(const zebapi::CameraCalibrationParam& calib);

// What the depth camera sees, to tell which colour pixels show a point the
// depth camera also sees: its lens, frame size, and whether its rays follow
// the lens distortion (as the simulated camera's always do: DepthViewOf sets
// it) or the pinhole.
struct DepthView {
    Lens lens{};
    int width = 640;
    int height = 480;
    bool distorted = false;
};
DepthView DepthViewOf(const SensorSetup& setup);

struct ColorFrame {
    int width = 0, height = 0;
    // What the camera delivers: (3 * height) / 2 rows of `width` bytes.
    std::vector<std::uint8_t> nv12;
    // Ground truth on the undistorted image (the pinhole camera with the
    // lens's fx, fy, cx, cy), one entry per pixel, row-major:
    std::vector<std::uint8_t> bgr;          // ideal colour, blue, green, red
    std::vector<float> depthMm;             // depth-camera z of the point seen, 0 for none
    std::vector<std::uint8_t> seenByDepth;  // 1 where the depth camera sees that point
                                            // too, inside its frame
    std::vector<int> depthPixel;            // where seen: the nearest depth pixel
                                            // (row * width + column), else -1
};

// Renders the scene (SurfaceColor of every point seen); pixels that see
// nothing are black.
ColorFrame RenderColorFrame(const Scene& scene, const ColorCamera& camera, const DepthView& view);

// The NV12 frame (full-resolution luma, then interleaved U and V at half
// resolution) of a BGR image (3 bytes a pixel, rows of 3 * width bytes) of
// even width and height, as the colour camera delivers it.
std::vector<std::uint8_t> BgrToNv12(const std::uint8_t* bgr, int width, int height);

}  // namespace zebsim

// zebsim: ground truth for aligning the two cameras, for any scene a ray
// caster describes (the simulator's own scenes through CasterOf, or another
// scene through an adapter):
//   - RenderColorDepth: per colour pixel (undistorted image or raw frame)
//     the depth of the point it sees, in the colour camera's and in the
//     depth camera's coordinates, and whether the depth camera sees that
//     point too;
//   - SeeFromColor: per depth-camera point, whether the colour camera sees
//     it (inside its raw frame, nothing nearer on the way) and where it lands
//     on the undistorted image.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "color_frame.h"
#include "raw_simulator.h"

namespace zebsim {

// Nearest hit of the ray O + t D with t > 0: sets t and the surface's id and
// returns true, or returns false when the ray hits nothing.
using RayCaster =
    std::function<bool(const double O[3], const double D[3], double& t, int& surface)>;

// The caster of a simulator scene (surface ids: planes, then boxes, then
// spheres, as TextureColor numbers them); it refers to `scene`, which must
// outlive it.
RayCaster CasterOf(const Scene& scene);

struct ColorDepthTruth {
    int width = 0, height = 0;
    std::vector<float> colorDepthMm;        // z in colour-camera coordinates, 0 for nothing
    std::vector<float> depthCameraMm;       // z in depth-camera coordinates, 0 for nothing
    std::vector<std::uint8_t> seenByDepth;  // 1 where the depth camera sees the point too,
                                            // inside its frame
};

// The colour camera's view: through the pinhole of its lens (rawGrid false,
// the undistorted image) or through the lens with its distortion (rawGrid
// true, the frame the camera records).
ColorDepthTruth RenderColorDepth(const RayCaster& cast, const ColorCamera& camera,
                                 const DepthView& view, bool rawGrid);

struct ColorVisibility {
    std::vector<std::uint8_t> visible;  // 1: the colour camera sees the point
    std::vector<std::uint8_t> inFrame;  // 1: in front of it and inside its raw frame
    std::vector<float> u, v;            // its undistorted-image position, where visible
};

// For points in depth-camera coordinates (3 doubles each; z <= 0 for no
// point): visible when the point is in front of the colour camera, lands
// inside its raw frame and the colour camera's ray reaches it first (within
// `toleranceMm` along the ray).
ColorVisibility SeeFromColor(const RayCaster& cast, const ColorCamera& camera,
                             const std::vector<double>& points, double toleranceMm = 1.0);

}  // namespace zebsim

// The built-in scenes of the demo and the simulate subcommand: analytic
// geometry (a room corner with boxes and a sphere, or a flat wall) with a
// colour texture, ray-traced from the depth camera and from the colour camera.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zebreconstruction/reconstruction.h"

namespace zebrecon {

// Geometry in depth-camera coordinates, millimetres: x right, y down, z
// along the optical axis.
class Scene {
public:
    // "room": the corner of a room 5.9 m away with three boxes, a stacked
    // box, a sphere on the floor and a pillar 0.5 m in front of the camera.
    // "wall": a flat textured wall square to the camera at `wallDistanceMm`.
    static Scene Room();
    static Scene Wall(float wallDistanceMm);
    // Room() or Wall() by name; throws ToolError on an unknown name.
    static Scene ByName(const std::string& name, float wallDistanceMm);

    struct Hit {
        float t = 0;            // ray parameter (the ray direction is not normalised)
        cv::Vec3f point;        // hit point, mm, depth-camera coordinates
        cv::Vec3f normal;       // unit surface normal facing the ray
        int surface = -1;       // which surface was hit (index into the surface list)
    };

    // The nearest hit of the ray origin + t * direction with t > 0.
    bool Trace(const cv::Vec3f& origin, const cv::Vec3f& direction, Hit& hit) const;
    // Surface colour at a hit, red, green, blue in 0..1 (before shading).
    cv::Vec3f Albedo(const Hit& hit) const;

    struct Plane {        // the room is the convex region n . p <= d of all planes
        cv::Vec3f normal;  // unit, pointing out of the room
        float d;
        int texture;
    };
    struct Box {
        cv::Vec3f centre;
        cv::Vec3f half;  // half extents along the box's own axes
        float yaw;       // rotation about the vertical (y) axis, radians
        cv::Vec3f colour;
    };
    struct Sphere {
        cv::Vec3f centre;
        float radius;
    };

private:
    std::vector<Plane> m_planes;
    std::vector<Box> m_boxes;
    std::vector<Sphere> m_spheres;
};

// What the depth camera sees: for every depth pixel, the depth along the
// optical axis in mm (CV_32FC1, 0 where nothing is hit) and the surface's
// near-infrared reflectivity in 0..1 (CV_32FC1). Rays come from the
// camera's ray maps (x/z, y/z per pixel, width x height each).
void RenderDepthView(const Scene& scene, const float* rayX, const float* rayY, int width,
                     int height, cv::Mat& depthMm, cv::Mat& reflectivity);

// What the colour camera sees: a 1920 x 1080 BGR image (CV_8UC3) through
// the colour lens (with its distortion) of `calib`, placed by the
// depth-to-colour rotation (with its rotation-vector adjustment) and
// translation of `calib`.
cv::Mat RenderColorView(const Scene& scene, const zebapi::CameraCalibrationParam& calib);

// NV12 frame (full-resolution luma, then interleaved U/V at half
// resolution) of an 8-bit BGR image with even width and height.
std::vector<unsigned char> BgrToNv12(const cv::Mat& bgr);

}  // namespace zebrecon

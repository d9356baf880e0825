// Ray tracing of the built-in scenes: the room is a convex box of planes
// that every ray leaves through, with oriented boxes and spheres inside;
// textures are functions of the 3-D hit point, so both cameras see the same
// pattern at the same place.
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "tool_io.h"

namespace zebrecon {
namespace {

constexpr float kNoHit = std::numeric_limits<float>::infinity();
constexpr float kPi = 3.14159265358979f;
constexpr int kColorWidth = 1920;
constexpr int kColorHeight = 1080;

// Surface ids: planes first, then boxes, then spheres.
enum Texture { kWallLeft, kWallRight, kFloor, kCeiling, kBackdrop, kFlatWall };

float Fract(float v) { return v - std::floor(v); }

// 1 on a line of the grid of pitch `pitch` (mm) and width `width`, else 0.
float GridLine(float a, float pitch, float width) {
    const float f = Fract(a / pitch) * pitch;
    return (f < width || f > pitch - width) ? 1.0f : 0.0f;
}

cv::Vec3f RotateYaw(const cv::Vec3f& v, float yaw) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    return {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]};
}

// Slab test in the box's own frame; returns the entry t and its normal.
float TraceBox(const Scene::Box& box, const cv::Vec3f& origin, const cv::Vec3f& dir, cv::Vec3f& normal) {
    const cv::Vec3f o = RotateYaw(origin - box.centre, -box.yaw);
    const cv::Vec3f d = RotateYaw(dir, -box.yaw);
    float tNear = -kNoHit, tFar = kNoHit;
    int axis = -1;
    float sign = 0;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(d[a]) < 1e-12f) {
            if (std::fabs(o[a]) > box.half[a]) return kNoHit;
            continue;
        }
        float t0 = (-box.half[a] - o[a]) / d[a];
        float t1 = (box.half[a] - o[a]) / d[a];
        float s = -1.0f;
        if (t0 > t1) {
            std::swap(t0, t1);
            s = 1.0f;
        }
        if (t0 > tNear) {
            tNear = t0;
            axis = a;
            sign = s;
        }
        tFar = std::min(tFar, t1);
        if (tNear > tFar) return kNoHit;
    }
    if (tNear <= 0 || axis < 0) return kNoHit;  // the cameras are never inside a box
    cv::Vec3f local(0, 0, 0);
    local[axis] = sign;
    normal = RotateYaw(local, box.yaw);
    return tNear;
}

float TraceSphere(const Scene::Sphere& sphere, const cv::Vec3f& origin, const cv::Vec3f& dir) {
    const cv::Vec3f oc = origin - sphere.centre;
    const float a = dir.dot(dir);
    const float b = oc.dot(dir);
    const float c = oc.dot(oc) - sphere.radius * sphere.radius;
    const float disc = b * b - a * c;
    if (disc < 0) return kNoHit;
    const float t = (-b - std::sqrt(disc)) / a;
    return t > 0 ? t : kNoHit;
}

}  // namespace

Scene Scene::Room() {
    Scene scene;
    const float s = std::sqrt(0.5f);
    // Camera 1.1 m above the floor, looking into a corner whose vertical edge
    // passes through (200, y, 5900): the left wall is -x + z = 5700, the
    // right wall x + z = 6100.
    scene.m_planes = {
        {{-s, 0, s}, 5700.0f * s, kWallLeft},
        {{s, 0, s}, 6100.0f * s, kWallRight},
        {{0, 1, 0}, 1100.0f, kFloor},
        {{0, -1, 0}, 1500.0f, kCeiling},
        {{0, 0, -1}, 3000.0f, kBackdrop},
    };
    scene.m_boxes = {
        // Pillar from floor to near the ceiling right in front of the
        // camera: its nearest edge is about 0.5 m away.
        {{400, 250, 640}, {100, 850, 100}, 30.0f * kPi / 180.0f, {0.85f, 0.35f, 0.20f}},
        // Crate on the floor to the left.
        {{-1100, 850, 3300}, {450, 250, 350}, -30.0f * kPi / 180.0f, {0.30f, 0.55f, 0.80f}},
        // Crate on the floor to the right, with a small box stacked on top.
        {{900, 900, 2900}, {300, 200, 300}, 15.0f * kPi / 180.0f, {0.35f, 0.70f, 0.35f}},
        {{900, 600, 2900}, {150, 100, 150}, 40.0f * kPi / 180.0f, {0.90f, 0.80f, 0.25f}},
    };
    scene.m_spheres = {{{-350, 720, 2000}, 380.0f}};
    return scene;
}

Scene Scene::Wall(float wallDistanceMm) {
    Scene scene;
    scene.m_planes = {
        {{0, 0, 1}, wallDistanceMm, kFlatWall},
        {{0, 0, -1}, 3000.0f, kBackdrop},
    };
    return scene;
}

Scene Scene::ByName(const std::string& name, float wallDistanceMm) {
    if (name == "room") return Room();
    if (name == "wall") return Wall(wallDistanceMm);
    throw ToolError("unknown scene '" + name + "' (expected room, wall)");
}

bool Scene::Trace(const cv::Vec3f& origin, const cv::Vec3f& dir, Hit& hit) const {
    float best = kNoHit;
    cv::Vec3f normal;
    int surface = -1;
    int id = 0;
    for (const Plane& plane : m_planes) {
        const float along = plane.normal.dot(dir);
        if (along > 0) {
            const float t = (plane.d - plane.normal.dot(origin)) / along;
            if (t > 0 && t < best) {
                best = t;
                normal = -plane.normal;
                surface = id;
            }
        }
        ++id;
    }
    for (const Box& box : m_boxes) {
        cv::Vec3f n;
        const float t = TraceBox(box, origin, dir, n);
        if (t < best) {
            best = t;
            normal = n;
            surface = id;
        }
        ++id;
    }
    for (const Sphere& sphere : m_spheres) {
        const float t = TraceSphere(sphere, origin, dir);
        if (t < best) {
            best = t;
            normal = cv::normalize(origin + dir * t - sphere.centre);
            surface = id;
        }
        ++id;
    }
    if (surface < 0) return false;
    hit.t = best;
    hit.point = origin + dir * best;
    hit.normal = normal;
    hit.surface = surface;
    return true;
}

cv::Vec3f Scene::Albedo(const Hit& hit) const {
    const cv::Vec3f& p = hit.point;
    const int planes = static_cast<int>(m_planes.size());
    const int boxes = static_cast<int>(m_boxes.size());
    if (hit.surface < planes) {
        switch (m_planes[hit.surface].texture) {
            case kWallLeft: {
                // Pale blue plaster, 500 mm tiles, a dado rail 1 m above the floor.
                const float along = (p[0] + p[2]) * std::sqrt(0.5f);
                cv::Vec3f c(0.70f, 0.78f, 0.90f);
                if (std::max(GridLine(along, 500, 8), GridLine(p[1], 500, 8)) > 0) c *= 0.75f;
                if (p[1] > 50 && p[1] < 130) c = cv::Vec3f(0.55f, 0.25f, 0.30f);
                return c;
            }
            case kWallRight: {
                // Warm wall with vertical stripes and a large diagonal pattern.
                const float along = (p[2] - p[0]) * std::sqrt(0.5f);
                const float stripe = Fract(along / 300.0f) < 0.5f ? 1.0f : 0.88f;
                cv::Vec3f c = cv::Vec3f(0.92f, 0.84f, 0.66f) * stripe;
                if (GridLine(along + p[1], 700, 12) > 0) c = cv::Vec3f(0.60f, 0.45f, 0.30f);
                return c;
            }
            case kFloor: {
                const bool dark = (static_cast<int>(std::floor(p[0] / 400.0f)) +
                                   static_cast<int>(std::floor(p[2] / 400.0f))) & 1;
                return dark ? cv::Vec3f(0.45f, 0.30f, 0.18f) : cv::Vec3f(0.78f, 0.62f, 0.42f);
            }
            case kCeiling:
                return GridLine(p[0], 600, 10) + GridLine(p[2], 600, 10) > 0 ? cv::Vec3f(0.6f, 0.6f, 0.6f)
                                                                             : cv::Vec3f(0.95f, 0.95f, 0.93f);
            case kFlatWall: {
                const bool dark = (static_cast<int>(std::floor(p[0] / 250.0f)) +
                                   static_cast<int>(std::floor(p[1] / 250.0f))) & 1;
                return dark ? cv::Vec3f(0.35f, 0.45f, 0.60f) : cv::Vec3f(0.90f, 0.88f, 0.80f);
            }
            default:
                return {0.5f, 0.5f, 0.5f};
        }
    }
    if (hit.surface < planes + boxes) {
        const Box& box = m_boxes[hit.surface - planes];
        // Darker bands along the edges of every face.
        const cv::Vec3f local = RotateYaw(p - box.centre, -box.yaw);
        int nearEdges = 0;
        for (int a = 0; a < 3; ++a)
            if (box.half[a] - std::fabs(local[a]) < 25.0f) ++nearEdges;
        return nearEdges >= 2 ? box.colour * 0.45f : box.colour;
    }
    // The sphere: a beach ball of six coloured segments with a white cap.
    const Sphere& sphere = m_spheres[hit.surface - planes - boxes];
    const cv::Vec3f n = (p - sphere.centre) / sphere.radius;
    if (-n[1] > 0.85f) return {0.95f, 0.95f, 0.95f};
    static const cv::Vec3f kSegments[6] = {{0.90f, 0.15f, 0.15f}, {0.95f, 0.95f, 0.95f}, {0.15f, 0.35f, 0.90f},
                                           {0.95f, 0.85f, 0.10f}, {0.15f, 0.70f, 0.30f}, {0.95f, 0.50f, 0.10f}};
    const float angle = std::atan2(n[2], n[0]) + kPi;
    const int segment = std::min(5, static_cast<int>(angle / (2 * kPi) * 6));
    return kSegments[segment];
}

void RenderDepthView(const Scene& scene, const float* rayX, const float* rayY, int width, int height,
                     cv::Mat& depthMm, cv::Mat& reflectivity) {
    depthMm.create(height, width, CV_32FC1);
    reflectivity.create(height, width, CV_32FC1);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            float* depthRow = depthMm.ptr<float>(r);
            float* reflRow = reflectivity.ptr<float>(r);
            for (int c = 0; c < width; ++c) {
                const int i = r * width + c;
                const cv::Vec3f dir(rayX[i], rayY[i], 1.0f);
                Scene::Hit hit;
                if (!scene.Trace(cv::Vec3f(0, 0, 0), dir, hit)) {
                    depthRow[c] = 0;
                    reflRow[c] = 0;
                    continue;
                }
                // The ray's z component is 1, so the ray parameter is the depth.
                depthRow[c] = hit.point[2];
                const cv::Vec3f albedo = scene.Albedo(hit);
                // Near-infrared reflectivity follows the texture's brightness.
                reflRow[c] = 0.25f + 0.75f * (0.3f * albedo[0] + 0.59f * albedo[1] + 0.11f * albedo[2]);
            }
        }
    });
}

cv::Mat RenderColorView(const Scene& scene, const zebapi::CameraCalibrationParam& calib) {
    const zebapi::Intrinsics& lens = calib.colorIntrinsics;
    // Depth-to-colour rotation with its rotation-vector adjustment, the way
    // the camera's calibration defines it: R = exp(log(R0) + a).
    cv::Mat rotation(3, 3, CV_32F, const_cast<float*>(calib.rotation));
    cv::Mat rvec;
    cv::Rodrigues(rotation, rvec);
    if (calib.extrinsicAdjustCount > 2)
        for (int k = 0; k < 3; ++k) rvec.at<float>(k) += calib.extrinsicAdjust[k];
    cv::Mat rot;
    cv::Rodrigues(rvec, rot);
    cv::Matx33f R;
    rot.convertTo(cv::Mat(3, 3, CV_32F, R.val), CV_32F);
    const cv::Vec3f T(calib.translation[0], calib.translation[1], calib.translation[2]);
    // A colour-camera ray (x, y, 1) starts at the colour centre, -R^T T in
    // depth coordinates, and runs along R^T (x, y, 1).
    const cv::Matx33f Rt = R.t();
    const cv::Vec3f origin = -(Rt * T);

    cv::Mat bgr(kColorHeight, kColorWidth, CV_8UC3);
    const cv::Vec3f light = cv::normalize(cv::Vec3f(-0.3f, -1.0f, 0.2f));
    cv::parallel_for_(cv::Range(0, kColorHeight), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v) {
            cv::Vec3b* out = bgr.ptr<cv::Vec3b>(v);
            for (int u = 0; u < kColorWidth; ++u) {
                // Undistort the pixel by fixed-point iteration of the
                // radial-tangential model.
                const float xd = (u - lens.cx) / lens.fx;
                const float yd = (v - lens.cy) / lens.fy;
                float x = xd, y = yd;
                for (int it = 0; it < 20; ++it) {
                    const float r2 = x * x + y * y;
                    const float radial = 1 + r2 * (lens.k1 + r2 * (lens.k2 + r2 * lens.k3));
                    const float dx = 2 * lens.p1 * x * y + lens.p2 * (r2 + 2 * x * x);
                    const float dy = lens.p1 * (r2 + 2 * y * y) + 2 * lens.p2 * x * y;
                    x = (xd - dx) / radial;
                    y = (yd - dy) / radial;
                }
                Scene::Hit hit;
                if (!scene.Trace(origin, Rt * cv::Vec3f(x, y, 1.0f), hit)) {
                    out[u] = cv::Vec3b(0, 0, 0);
                    continue;
                }
                const cv::Vec3f albedo = scene.Albedo(hit);
                const float shade = 0.55f + 0.45f * std::fabs(hit.normal.dot(light));
                const cv::Vec3f rgb = albedo * shade * 255.0f;
                out[u] = cv::Vec3b(cv::saturate_cast<uchar>(rgb[2]), cv::saturate_cast<uchar>(rgb[1]),
                                   cv::saturate_cast<uchar>(rgb[0]));
            }
        }
    });
    return bgr;
}

std::vector<unsigned char> BgrToNv12(const cv::Mat& bgr) {
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols, h = bgr.rows;
    const std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
    const std::size_t chromaBytes = lumaBytes / 4;
    std::vector<unsigned char> nv12(lumaBytes + 2 * chromaBytes);
    const unsigned char* src = i420.ptr<unsigned char>();
    std::copy(src, src + lumaBytes, nv12.begin());
    const unsigned char* u = src + lumaBytes;
    const unsigned char* v = u + chromaBytes;
    for (std::size_t i = 0; i < chromaBytes; ++i) {
        nv12[lumaBytes + 2 * i] = u[i];
        nv12[lumaBytes + 2 * i + 1] = v[i];
    }
    return nv12;
}

}  // namespace zebrecon

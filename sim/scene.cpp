// Scenes: the ray caster, the textures and their light, and the built-in room
// and wall. Textures are functions of the 3-D point, so both cameras see the
// same pattern at the same place.
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zebsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoHit = std::numeric_limits<double>::infinity();

// Two checker colours (blue, green, red) per surface, cycling over surfaces;
// the two of a pair differ clearly in brightness and hue.
constexpr std::uint8_t kPalette[4][2][3] = {
    {{40, 60, 200}, {190, 210, 240}},
    {{200, 80, 30}, {230, 230, 120}},
    {{50, 170, 60}, {20, 30, 90}},
    {{180, 40, 170}, {240, 200, 210}},
};
// Shifts the checker off round millimetre values, where walls are placed.
constexpr double kTextureShift = 0.31 * kTextureCellMm;

struct Rgb {
    double r, g, b;
    Rgb operator*(double k) const { return {r * k, g * k, b * k}; }
};

// Turns v by `yaw` about the vertical axis.
void RotateYaw(const double v[3], double yaw, double out[3]) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    const double x = c * v[0] + s * v[2];
    const double z = -s * v[0] + c * v[2];
    out[0] = x;
    out[1] = v[1];
    out[2] = z;
}

double HitPlane(const Plane& pl, const double O[3], const double D[3]) {
    const double denom = pl.nx * D[0] + pl.ny * D[1] + pl.nz * D[2];
    if (denom == 0.0) return kNoHit;
    const double t = (pl.offset - (pl.nx * O[0] + pl.ny * O[1] + pl.nz * O[2])) / denom;
    return t > 0.0 ? t : kNoHit;
}

// Slab test between the corners lo and hi.
double HitSlabs(const double lo[3], const double hi[3], const double O[3], const double D[3]) {
    double tNear = -kNoHit, tFar = kNoHit;
    for (int a = 0; a < 3; ++a) {
        if (D[a] == 0.0) {
            if (O[a] < lo[a] || O[a] > hi[a]) return kNoHit;
            continue;
        }
        double t0 = (lo[a] - O[a]) / D[a];
        double t1 = (hi[a] - O[a]) / D[a];
        if (t0 > t1) std::swap(t0, t1);
        tNear = std::max(tNear, t0);
        tFar = std::min(tFar, t1);
    }
    if (tNear > tFar || tNear <= 0.0) return kNoHit;  // inside a box sees nothing of it
    return tNear;
}

void BoxCentre(const Box& box, double c[3], double half[3]) {
    for (int a = 0; a < 3; ++a) {
        c[a] = 0.5 * (box.min[a] + box.max[a]);
        half[a] = 0.5 * (box.max[a] - box.min[a]);
    }
}

double HitBox(const Box& box, const double O[3], const double D[3]) {
    if (box.yaw == 0.0) return HitSlabs(box.min, box.max, O, D);
    // In the box's own frame, where it is axis-aligned around the origin.
    double c[3], half[3];
    BoxCentre(box, c, half);
    const double rel[3] = {O[0] - c[0], O[1] - c[1], O[2] - c[2]};
    double o[3], d[3];
    RotateYaw(rel, -box.yaw, o);
    RotateYaw(D, -box.yaw, d);
    const double lo[3] = {-half[0], -half[1], -half[2]};
    return HitSlabs(lo, half, o, d);
}

double HitSphere(const Sphere& s, const double O[3], const double D[3]) {
    const double L[3] = {O[0] - s.centre[0], O[1] - s.centre[1], O[2] - s.centre[2]};
    const double a = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
    const double bHalf = D[0] * L[0] + D[1] * L[1] + D[2] * L[2];
    const double c = L[0] * L[0] + L[1] * L[1] + L[2] * L[2] - s.radius * s.radius;
    const double disc = bHalf * bHalf - a * c;
    if (disc < 0.0) return kNoHit;
    const double root = std::sqrt(disc);
    const double t0 = (-bHalf - root) / a;
    const double t1 = (-bHalf + root) / a;
    if (t0 > 0.0) return t0;
    return t1 > 0.0 ? t1 : kNoHit;
}

double Fract(double v) { return v - std::floor(v); }

// 1 on a line of the grid of pitch `pitch` (mm) and width `width`, else 0.
bool GridLine(double a, double pitch, double width) {
    const double f = Fract(a / pitch) * pitch;
    return f < width || f > pitch - width;
}

// Which kind of surface a surface index names, and its position in its list.
enum class Kind { kPlane, kBox, kSphere, kNone };
Kind KindOf(const Scene& scene, int surface, int& index) {
    const int planes = static_cast<int>(scene.planes.size());
    const int boxes = static_cast<int>(scene.boxes.size());
    const int spheres = static_cast<int>(scene.spheres.size());
    if (surface < 0) return Kind::kNone;
    if (surface < planes) {
        index = surface;
        return Kind::kPlane;
    }
    if (surface < planes + boxes) {
        index = surface - planes;
        return Kind::kBox;
    }
    if (surface < planes + boxes + spheres) {
        index = surface - planes - boxes;
        return Kind::kSphere;
    }
    return Kind::kNone;
}

Rgb CheckerAlbedo(int surface, const double P[3]) {
    std::uint8_t bgr[3];
    TextureColor(surface, P, bgr);
    return {bgr[2] / 255.0, bgr[1] / 255.0, bgr[0] / 255.0};
}

// Colour (red, green, blue in 0..1) of a surface at P, before shading.
Rgb Albedo(const Scene& scene, int surface, const double P[3]) {
    int index = 0;
    const Kind kind = KindOf(scene, surface, index);
    Texture texture = Texture::kChecker;
    if (kind == Kind::kPlane) texture = scene.planes[index].texture;
    if (kind == Kind::kBox) texture = scene.boxes[index].texture;
    if (kind == Kind::kSphere) texture = scene.spheres[index].texture;
    const double s = std::sqrt(0.5);
    switch (texture) {
        case Texture::kPlaster: {
            const double along = (P[0] + P[2]) * s;
            Rgb c{0.70, 0.78, 0.90};
            if (GridLine(along, 500, 8) || GridLine(P[1], 500, 8)) c = c * 0.75;
            if (P[1] > 50 && P[1] < 130) c = {0.55, 0.25, 0.30};
            return c;
        }
        case Texture::kStripes: {
            const double along = (P[2] - P[0]) * s;
            const double stripe = Fract(along / 300.0) < 0.5 ? 1.0 : 0.88;
            if (GridLine(along + P[1], 700, 12)) return {0.60, 0.45, 0.30};
            return Rgb{0.92, 0.84, 0.66} * stripe;
        }
        case Texture::kParquet: {
            const long long cell = static_cast<long long>(std::floor(P[0] / 400.0)) +
                                   static_cast<long long>(std::floor(P[2] / 400.0));
            return (cell & 1) ? Rgb{0.45, 0.30, 0.18} : Rgb{0.78, 0.62, 0.42};
        }
        case Texture::kCeiling:
            return GridLine(P[0], 600, 10) || GridLine(P[2], 600, 10) ? Rgb{0.6, 0.6, 0.6}
                                                                     : Rgb{0.95, 0.95, 0.93};
        case Texture::kTiles: {
            const long long cell = static_cast<long long>(std::floor(P[0] / 250.0)) +
                                   static_cast<long long>(std::floor(P[1] / 250.0));
            return (cell & 1) ? Rgb{0.35, 0.45, 0.60} : Rgb{0.90, 0.88, 0.80};
        }
        case Texture::kEdgeBands: {
            if (kind != Kind::kBox) return {0.5, 0.5, 0.5};
            const Box& box = scene.boxes[index];
            const Rgb colour{box.colour[0], box.colour[1], box.colour[2]};
            double c[3], half[3], local[3];
            BoxCentre(box, c, half);
            const double rel[3] = {P[0] - c[0], P[1] - c[1], P[2] - c[2]};
            RotateYaw(rel, -box.yaw, local);
            int nearEdges = 0;
            for (int a = 0; a < 3; ++a)
                if (half[a] - std::fabs(local[a]) < 25.0) ++nearEdges;
            return nearEdges >= 2 ? colour * 0.45 : colour;
        }
        case Texture::kBeachBall: {
            if (kind != Kind::kSphere) return {0.5, 0.5, 0.5};
            const Sphere& sp = scene.spheres[index];
            const double n[3] = {(P[0] - sp.centre[0]) / sp.radius, (P[1] - sp.centre[1]) / sp.radius,
                                 (P[2] - sp.centre[2]) / sp.radius};
            if (-n[1] > 0.85) return {0.95, 0.95, 0.95};
            static const Rgb kSegments[6] = {{0.90, 0.15, 0.15}, {0.95, 0.95, 0.95}, {0.15, 0.35, 0.90},
                                             {0.95, 0.85, 0.10}, {0.15, 0.70, 0.30}, {0.95, 0.50, 0.10}};
            const double angle = std::atan2(n[2], n[0]) + kPi;
            return kSegments[std::min(5, static_cast<int>(angle / (2 * kPi) * 6))];
        }
        case Texture::kChecker:
        default:
            return CheckerAlbedo(surface, P);
    }
}

// Unit normal of a surface at P (its sign does not matter for the light).
void NormalAt(const Scene& scene, int surface, const double P[3], double n[3]) {
    int index = 0;
    n[0] = 0.0;
    n[1] = 0.0;
    n[2] = 1.0;
    switch (KindOf(scene, surface, index)) {
        case Kind::kPlane: {
            const Plane& pl = scene.planes[index];
            const double len = std::sqrt(pl.nx * pl.nx + pl.ny * pl.ny + pl.nz * pl.nz);
            if (len > 0.0) {
                n[0] = pl.nx / len;
                n[1] = pl.ny / len;
                n[2] = pl.nz / len;
            }
            return;
        }
        case Kind::kBox: {
            // The face whose slab P lies on: the axis where P is nearest the side.
            const Box& box = scene.boxes[index];
            double c[3], half[3], local[3];
            BoxCentre(box, c, half);
            const double rel[3] = {P[0] - c[0], P[1] - c[1], P[2] - c[2]};
            RotateYaw(rel, -box.yaw, local);
            int axis = 0;
            double best = kNoHit;
            for (int a = 0; a < 3; ++a) {
                const double gap = std::fabs(half[a] - std::fabs(local[a]));
                if (gap < best) {
                    best = gap;
                    axis = a;
                }
            }
            double face[3] = {0.0, 0.0, 0.0};
            face[axis] = local[axis] < 0.0 ? -1.0 : 1.0;
            RotateYaw(face, box.yaw, n);
            return;
        }
        case Kind::kSphere: {
            const Sphere& sp = scene.spheres[index];
            for (int a = 0; a < 3; ++a) n[a] = (P[a] - sp.centre[a]) / sp.radius;
            return;
        }
        case Kind::kNone:
            return;
    }
}

std::uint8_t ToByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lrint(v), 0L, 255L));
}

}  // namespace

Hit CastRay(const Scene& scene, const double O[3], const double D[3]) {
    Hit best{kNoHit, -1};
    int index = 0;
    auto consider = [&](double t) {
        if (t < best.t) {
            best.t = t;
            best.surface = index;
        }
        ++index;
    };
    for (const Plane& pl : scene.planes) consider(HitPlane(pl, O, D));
    for (const Box& bx : scene.boxes) consider(HitBox(bx, O, D));
    for (const Sphere& s : scene.spheres) consider(HitSphere(s, O, D));
    return best;
}

void TextureColor(int surface, const double P[3], std::uint8_t bgr[3]) {
    long long sum = 0;
    for (int a = 0; a < 3; ++a) {
        sum += static_cast<long long>(std::floor((P[a] + kTextureShift) / kTextureCellMm));
    }
    const std::uint8_t* c = kPalette[((surface % 4) + 4) % 4][sum & 1];
    std::memcpy(bgr, c, 3);
}

void SurfaceColor(const Scene& scene, int surface, const double P[3], std::uint8_t bgr[3]) {
    int index = 0;
    const Kind kind = KindOf(scene, surface, index);
    const bool checker = (kind == Kind::kPlane && scene.planes[index].texture == Texture::kChecker) ||
                         (kind == Kind::kBox && scene.boxes[index].texture == Texture::kChecker) ||
                         (kind == Kind::kSphere && scene.spheres[index].texture == Texture::kChecker);
    if (checker && !scene.shaded) {
        TextureColor(surface, P, bgr);
        return;
    }
    Rgb c = Albedo(scene, surface, P);
    if (scene.shaded) {
        // One distant light from above, a little to the left and behind.
        const double lx = -0.3, ly = -1.0, lz = 0.2;
        const double len = std::sqrt(lx * lx + ly * ly + lz * lz);
        double n[3];
        NormalAt(scene, surface, P, n);
        c = c * (0.55 + 0.45 * std::fabs((n[0] * lx + n[1] * ly + n[2] * lz) / len));
    }
    bgr[0] = ToByte(c.b * 255.0);
    bgr[1] = ToByte(c.g * 255.0);
    bgr[2] = ToByte(c.r * 255.0);
}

float SurfaceReflectivity(const Scene& scene, int surface, const double P[3]) {
    const Rgb a = Albedo(scene, surface, P);
    return static_cast<float>(0.25 + 0.75 * (0.3 * a.r + 0.59 * a.g + 0.11 * a.b));
}

Scene RoomScene() {
    Scene scene;
    const double s = std::sqrt(0.5);
    const float amplitude = 1000.0f;  // unused: the room is lit (see below)
    // Camera 1.1 m above the floor, looking into a corner whose vertical edge
    // passes through (200, y, 5900): the left wall is -x + z = 5700, the right
    // wall x + z = 6100; the plane behind the camera closes the room.
    scene.planes = {
        {-s, 0, s, 5700.0 * s, amplitude, Texture::kPlaster},
        {s, 0, s, 6100.0 * s, amplitude, Texture::kStripes},
        {0, 1, 0, 1100.0, amplitude, Texture::kParquet},
        {0, -1, 0, 1500.0, amplitude, Texture::kCeiling},
        {0, 0, -1, 3000.0, amplitude, Texture::kCeiling},
    };
    auto box = [&](double cx, double cy, double cz, double hx, double hy, double hz, double yawDeg,
                   float r, float g, float b) {
        Box bx{{cx - hx, cy - hy, cz - hz}, {cx + hx, cy + hy, cz + hz}, amplitude, Texture::kEdgeBands};
        bx.colour[0] = r;
        bx.colour[1] = g;
        bx.colour[2] = b;
        bx.yaw = yawDeg * kPi / 180.0;
        return bx;
    };
    scene.boxes = {
        // Pillar from the floor to near the ceiling right in front of the
        // camera: its nearest edge is about 0.5 m away.
        box(400, 250, 640, 100, 850, 100, 30.0, 0.85f, 0.35f, 0.20f),
        // Crate on the floor to the left.
        box(-1100, 850, 3300, 450, 250, 350, -30.0, 0.30f, 0.55f, 0.80f),
        // Crate on the floor to the right, with a small box stacked on top.
        box(900, 900, 2900, 300, 200, 300, 15.0, 0.35f, 0.70f, 0.35f),
        box(900, 600, 2900, 150, 100, 150, 40.0, 0.90f, 0.80f, 0.25f),
    };
    scene.spheres = {{{-350, 720, 2000}, 380.0, amplitude, Texture::kBeachBall}};
    scene.illumination.active = true;
    scene.shaded = true;
    return scene;
}

Scene WallScene(double distanceMm) {
    Scene scene;
    scene.planes = {
        {0, 0, 1, distanceMm, 1000.0f, Texture::kTiles},
        {0, 0, -1, 3000.0, 1000.0f, Texture::kCeiling},
    };
    scene.illumination.active = true;
    scene.shaded = true;
    return scene;
}

}  // namespace zebsim

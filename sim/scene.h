// zebsim: scenes, their textures and light, and the one ray caster that both
// simulated cameras look through.
//
// Camera coordinates of the depth camera in mm: x along the image columns, y
// along the rows (down), z along the optical axis. A surface has an
// amplitude (the demodulated amplitude in sample counts its points return to
// the depth camera, see raw_simulator.h) and a texture (its colour).
#pragma once

#include <cstdint>
#include <vector>

namespace zebsim {

// What a surface looks like. kChecker: squares of kTextureCellMm in two
// colours that depend on the surface's index, so that a misregistered colour
// image shows; the others are the patterns of the built-in room.
enum class Texture : std::uint8_t {
    kChecker,
    kPlaster,     // pale blue tiles of 500 mm with a dado rail
    kStripes,     // warm wall, vertical stripes and a diagonal grid
    kParquet,     // floor squares of 400 mm in two browns
    kCeiling,     // white with a grid of 600 mm
    kTiles,       // squares of 250 mm in blue-grey and cream
    kEdgeBands,   // the surface's own colour, darker along a box's edges
    kBeachBall,   // six coloured segments and a white cap
};

// Points P with n . P = offset; n need not be normalised.
struct Plane {
    double nx, ny, nz, offset;
    float amplitude;
    Texture texture = Texture::kChecker;
};
// A box between two corners, turned by `yaw` radians about the vertical (y)
// axis through its centre.
struct Box {
    double min[3];
    double max[3];
    float amplitude;
    Texture texture = Texture::kChecker;
    float colour[3] = {0.5f, 0.5f, 0.5f};  // red, green, blue in 0..1 (kEdgeBands)
    double yaw = 0.0;
};
struct Sphere {
    double centre[3];
    double radius;
    float amplitude;
    Texture texture = Texture::kChecker;
};

// The light of the scene as the depth camera receives it. With `active` on,
// a surface's amplitude no longer comes from its own field: it follows the
// near-infrared reflectivity of its texture and falls with the square of the
// distance (above a floor), and every tap of a pixel that sees a surface sits
// at the ambient level plus that light instead of the sensor's bias, which
// the infrared image shows. Depth uses only differences of taps, so the level
// leaves it unchanged.
struct Illumination {
    bool active = false;
    float ambient = 20.0f;        // counts every lit pixel has
    float signalFloor = 80.0f;    // active light of the darkest, farthest surface
    float signalRange = 150.0f;   // more light of a white surface at the reference distance
    double referenceMm = 1500.0;  // nearer than this, no brighter
    // Demodulated amplitude per count of active light: tag mode spreads I and
    // Q over four taps, the single plane over two.
    float tagModeGain = 3.6f;
    float singleFreqGain = 1.8f;
};

struct Scene {
    std::vector<Plane> planes;
    std::vector<Box> boxes;
    std::vector<Sphere> spheres;
    Illumination illumination;
    // Colour images shaded by one distant light (off: the texture's flat colour).
    bool shaded = false;
};

// A wall at depth z facing the camera.
inline Plane FrontoParallelPlane(double zMm, float amplitude) {
    return {0.0, 0.0, 1.0, zMm, amplitude};
}

// The built-in scenes. Room: the corner of a room 5.9 m away with three
// crates (one stacked), a ball on the floor and a pillar 0.5 m in front of the
// camera, textured, lit and shaded. Wall: a flat textured wall square to the
// camera at `distanceMm`.
Scene RoomScene();
Scene WallScene(double distanceMm);

// Side of a checker square, mm.
constexpr double kTextureCellMm = 80.0;

// Nearest hit of the ray O + t D with t > 0. Surfaces are numbered planes
// first, then boxes, then spheres; surface -1 and t infinite: no hit.
struct Hit {
    double t;
    int surface;
};
Hit CastRay(const Scene& scene, const double O[3], const double D[3]);

// Colour (blue, green, red) the colour camera records of `surface` at point
// P: the texture, shaded when the scene is.
void SurfaceColor(const Scene& scene, int surface, const double P[3], std::uint8_t bgr[3]);

// Near-infrared reflectivity (0.25 .. 1) of `surface` at P: follows the
// brightness of its texture.
float SurfaceReflectivity(const Scene& scene, int surface, const double P[3]);

// The checker colour (blue, green, red) of surface index `surface` at P.
void TextureColor(int surface, const double P[3], std::uint8_t bgr[3]);

}  // namespace zebsim

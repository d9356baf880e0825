// The five-coefficient radial-tangential lens model shared by every path that
// distorts or undistorts: ray maps, Undistort, the colour undistortion maps
// and the depth-to-colour projection all call these functions, so the maths
// exists exactly once.
#pragma once

#include <cmath>

#include "zebreconstruction/reconstruction.h"

namespace zebapi {
namespace detail {

struct LensParams {
    float fx, fy, cx, cy;
    float k1, k2, p1, p2, k3;
};

// Colour lens used when the calibration carries none (colour fx 0 or NaN).
constexpr LensParams kBuiltInColorLens = {
    948.6358642578125f,     944.2049560546875f,   983.4029541015625f,
    575.1525268554688f,     -0.0982687771320343f, 0.014067019335925579f,
    0.003360703121870756f, 0.0018959690351039171f, 0.0030464520677924156f};

inline LensParams LensOf(const Intrinsics& in) {
    return {in.fx, in.fy, in.cx, in.cy, in.k1, in.k2, in.p1, in.p2, in.k3};
}

// A colour lens block whose fx is 0 or not a number counts as absent.
inline bool HasColorLens(const CameraCalibrationParam& calib) {
    const float fx = calib.colorIntrinsics.fx;
    return fx != 0.0f && !std::isnan(fx);
}

inline LensParams ColorLensOf(const CameraCalibrationParam& calib) {
    return HasColorLens(calib) ? LensOf(calib.colorIntrinsics) : kBuiltInColorLens;
}

// Radial factor ((k3 r^2 + k2) r^2 + k1) r^2 + 1, in this nested order.
inline float RadialFactor(const LensParams& lens, float r2) {
    return ((lens.k3 * r2 + lens.k2) * r2 + lens.k1) * r2 + 1.0f;
}

// Forward distortion of a normalised pinhole point (x, y), single precision.
inline void DistortNormalised(const LensParams& lens, float x, float y, float& xd, float& yd) {
    const float r2 = x * x + y * y;
    const float radial = RadialFactor(lens, r2);
    xd = x * radial + 2.0f * lens.p1 * x * y + lens.p2 * (r2 + 2.0f * x * x);
    yd = y * radial + lens.p1 * (r2 + 2.0f * y * y) + 2.0f * lens.p2 * x * y;
}

// Fixed-point inversion of the forward model: starting from the pinhole
// point (x0, y0), each pass moves (x, y) by the difference between (x0, y0)
// and the distortion of (x, y). Both new coordinates use the values from
// before the pass. A few passes converge for mild distortion.
inline void UndistortPass(const LensParams& lens, float x0, float y0, float& x, float& y) {
    const float r2 = x * x + y * y;
    const float radial = RadialFactor(lens, r2);
    const float nx = x0 + x - (x * radial + 2.0f * lens.p1 * x * y + lens.p2 * (r2 + 2.0f * x * x));
    const float ny = y0 + y - (y * radial + lens.p1 * (r2 + 2.0f * y * y) + 2.0f * lens.p2 * x * y);
    x = nx;
    y = ny;
}

// Ray maps of a width x height camera, row-major: the pinhole coordinates
// (c - cx) / fx and (r - cy) / fy (multiplied by precomputed reciprocals),
// refined by `passes` inversion passes. A zero fx or fy gives non-finite
// values, never a fault. Pixels are independent; the passes run over one
// row at a time so that the compiler can vectorise across its pixels, and
// every pixel sees exactly the arithmetic of a pass over the whole frame.
// `rowScratch` holds `width` floats (the row's pinhole x coordinates).
inline void ComputeRayMaps(const LensParams& lens, int width, int height, int passes,
                           float* mapX, float* mapY, float* rowScratch) {
    if (width <= 0 || height <= 0) return;
    const float invFx = 1.0f / lens.fx;
    const float invFy = 1.0f / lens.fy;
    for (int c = 0; c < width; ++c) rowScratch[c] = (static_cast<float>(c) - lens.cx) * invFx;
    const float* x0 = rowScratch;
    for (int r = 0; r < height; ++r) {
        const float y0 = (static_cast<float>(r) - lens.cy) * invFy;
        float* rowX = mapX + static_cast<long long>(r) * width;
        float* rowY = mapY + static_cast<long long>(r) * width;
        for (int c = 0; c < width; ++c) {
            rowX[c] = x0[c];
            rowY[c] = y0;
        }
        for (int pass = 0; pass < passes; ++pass) {
            for (int c = 0; c < width; ++c) UndistortPass(lens, x0[c], y0, rowX[c], rowY[c]);
        }
    }
}

}  // namespace detail
}  // namespace zebapi

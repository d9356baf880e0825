// zebsim: the physical lens of a simulated camera, the five-coefficient
// radial-tangential (Brown-Conrady) model in OpenCV's coefficient order, in
// double precision. The simulator sees the world through it exactly: every
// pixel's ray is the model inverted to a millionth of a pixel, whatever a
// camera model's ray maps make of the lens.
#pragma once

#include "zebreconstruction/reconstruction.h"

namespace zebsim {

struct Lens {
    double fx, fy, cx, cy;
    double k1, k2, p1, p2, k3;
};

Lens LensOf(const zebapi::Intrinsics& intrinsics);

// Forward distortion of a normalised pinhole point (x, y).
void Distort(const Lens& lens, double x, double y, double& xd, double& yd);

// The pinhole point whose distortion is (xd, yd): Newton's method on the
// forward model until it lands within 1e-6 px of the target (fixed-point
// steps where a Newton step would not get closer).
void Undistort(const Lens& lens, double xd, double yd, double& x, double& y);

// The ray (x, y, 1) that pixel (u, v) of the camera sees.
void PixelRay(const Lens& lens, double u, double v, double& x, double& y);

}  // namespace zebsim

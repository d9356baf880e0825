// The simulator's lens: forward model and its inversion.
#include "lens.h"

#include <cmath>

namespace zebsim {

namespace {

constexpr double kTolerancePx = 1e-6;
// Bounds the work for targets the iteration cannot bring within tolerance; Undistort then returns
// its best point so far.
constexpr int kMaxSteps = 100;

// Residual of the forward model at (x, y) against (xd, yd), in pixels.
double ResidualPx(const Lens& lens, double x, double y, double xd, double yd, double& ex, double& ey) {
    // Here fx and fy are the distorted point, not focal lengths. The errors go back in normalised
    // units for the Newton step, while the returned length is scaled to pixels for the tolerance.
    double fx, fy;
    Distort(lens, x, y, fx, fy);
    ex = fx - xd;
    ey = fy - yd;
    return std::hypot(ex * lens.fx, ey * lens.fy);
}

}  // namespace

Lens LensOf(const zebapi::Intrinsics& in) {
    // The initialiser is positional and must follow the field order of Lens, where k3 comes after
    // p1 and p2.
    return {in.fx, in.fy, in.cx, in.cy, in.k1, in.k2, in.p1, in.p2, in.k3};
}

void Distort(const Lens& lens, double x, double y, double& xd, double& yd) {
    const double r2 = x * x + y * y;
    // With k1 = -0.1, the other coefficients 0 and the point (0.5, 0), r2 is 0.25, radial is 0.975
    // and the result is (0.4875, 0).
    const double radial = ((lens.k3 * r2 + lens.k2) * r2 + lens.k1) * r2 + 1.0;
    const double outX = x * radial + 2.0 * lens.p1 * x * y + lens.p2 * (r2 + 2.0 * x * x);
    const double outY = y * radial + lens.p1 * (r2 + 2.0 * y * y) + 2.0 * lens.p2 * x * y;
    xd = outX;
    yd = outY;
}

void Undistort(const Lens& lens, double xd, double yd, double& x, double& y) {
    x = xd;
    y = yd;
    double ex, ey;
    double err = ResidualPx(lens, x, y, xd, yd, ex, ey);
    // A step is accepted only if it lowers the error, so (x, y) is the best point found whichever
    // way the loop ends.
    for (int step = 0; step < kMaxSteps && err > kTolerancePx; ++step) {
        // Jacobian of the forward model at (x, y).
        const double r2 = x * x + y * y;
        const double radial = ((lens.k3 * r2 + lens.k2) * r2 + lens.k1) * r2 + 1.0;
        const double dRadial = (3.0 * lens.k3 * r2 + 2.0 * lens.k2) * r2 + lens.k1;  // d radial / d r2
        const double jxx = radial + 2.0 * x * x * dRadial + 2.0 * lens.p1 * y + 6.0 * lens.p2 * x;
        const double jxy = 2.0 * x * y * dRadial + 2.0 * lens.p1 * x + 2.0 * lens.p2 * y;
        const double jyx = 2.0 * x * y * dRadial + 2.0 * lens.p1 * x + 2.0 * lens.p2 * y;
        const double jyy = radial + 2.0 * y * y * dRadial + 6.0 * lens.p1 * y + 2.0 * lens.p2 * x;
        const double det = jxx * jyy - jxy * jyx;
        double nx = x, ny = y;
        // With an unusable determinant the candidate stays at (x, y), its error does not drop, and
        // the fixed-point step below takes over.
        if (std::isfinite(det) && det != 0.0) {
            nx = x - (jyy * ex - jxy * ey) / det;
            ny = y - (jxx * ey - jyx * ex) / det;
        }
        double nex, ney;
        double nerr = ResidualPx(lens, nx, ny, xd, yd, nex, ney);
        // Negated so that a NaN error is rejected too.
        if (!(nerr < err)) {
            // The fixed-point step of the radial-tangential inversion instead.
            const double dx = 2.0 * lens.p1 * x * y + lens.p2 * (r2 + 2.0 * x * x);
            const double dy = lens.p1 * (r2 + 2.0 * y * y) + 2.0 * lens.p2 * x * y;
            // Removes the tangential shift and divides by the radial factor, both evaluated at the
            // current point rather than the failed Newton candidate.
            nx = (xd - dx) / radial;
            ny = (yd - dy) / radial;
            nerr = ResidualPx(lens, nx, ny, xd, yd, nex, ney);
            if (!(nerr < err)) break;  // as close as double precision gets
        }
        x = nx;
        y = ny;
        // The residual moves along with the point, since the next Newton step uses it without
        // recomputing.
        ex = nex;
        ey = ney;
        err = nerr;
    }
}

void PixelRay(const Lens& lens, double u, double v, double& x, double& y) {
    // The principal point maps to (0, 0), which distortion leaves in place, so no iteration is
    // needed there.
    Undistort(lens, (u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy, x, y);
}

}  // namespace zebsim

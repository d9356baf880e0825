// Ground truth of the colour camera's view of a scene for alignment tests:
// ray casting from the colour camera's centre through its pixels, and back
// from scene points to it.
#include "alignment_truth.h"

#include <cmath>

#include <opencv2/core.hpp>

namespace zebsim {

namespace {

// A point counts as hidden from a camera when the camera's ray to it hits a
// surface more than this much before it (the casters may work in single
// precision).
constexpr double kHiddenMm = 0.5;

// The colour camera's centre in depth-camera coordinates: -R^T T.
void ColorCentre(const ColorCamera& cam, double O[3]) {
    const double* R = cam.R;
    const double* T = cam.T;
    for (int a = 0; a < 3; ++a) O[a] = -(R[a] * T[0] + R[3 + a] * T[1] + R[6 + a] * T[2]);
}

// Depth-camera point P in colour-camera coordinates: R P + T.
void ToColor(const ColorCamera& cam, const double P[3], double Pc[3]) {
    for (int a = 0; a < 3; ++a) {
        Pc[a] = cam.R[3 * a] * P[0] + cam.R[3 * a + 1] * P[1] + cam.R[3 * a + 2] * P[2] + cam.T[a];
    }
}

bool SeenByDepthCamera(const RayCaster& cast, const DepthView& view, const double P[3]) {
    if (P[2] <= 0.0) return false;
    double x = P[0] / P[2], y = P[1] / P[2];
    if (view.distorted) Distort(view.lens, x, y, x, y);
    const double u = view.lens.fx * x + view.lens.cx;
    const double v = view.lens.fy * y + view.lens.cy;
    if (!(u >= -0.5 && v >= -0.5 && u <= view.width - 0.5 && v <= view.height - 0.5)) return false;
    const double origin[3] = {0.0, 0.0, 0.0};
    double t;
    int surface;
    // P itself is at t = 1; a hit nearer by more than a tenth of a mm hides it.
    const double length = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    return !cast(origin, P, t, surface) || (1.0 - t) * length <= kHiddenMm;
}

}  // namespace

ColorDepthTruth RenderColorDepth(const RayCaster& cast, const ColorCamera& camera,
                                 const DepthView& view, bool rawGrid) {
    ColorDepthTruth truth;
    truth.width = camera.width;
    truth.height = camera.height;
    const std::size_t pixels = static_cast<std::size_t>(camera.width) * camera.height;
    truth.colorDepthMm.assign(pixels, 0.0f);
    truth.depthCameraMm.assign(pixels, 0.0f);
    truth.seenByDepth.assign(pixels, 0);
    double O[3];
    ColorCentre(camera, O);
    const Lens& lens = camera.lens;
    const double* R = camera.R;
    cv::parallel_for_(cv::Range(0, camera.height), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v) {
            for (int u = 0; u < camera.width; ++u) {
                double x = (u - lens.cx) / lens.fx, y = (v - lens.cy) / lens.fy;
                if (rawGrid) Undistort(lens, x, y, x, y);
                // The colour ray (x, y, 1) in depth-camera axes is R^T (x, y, 1);
                // its colour-camera z grows by 1 per unit of t.
                const double D[3] = {R[0] * x + R[3] * y + R[6], R[1] * x + R[4] * y + R[7],
                                     R[2] * x + R[5] * y + R[8]};
                double t;
                int surface;
                if (!cast(O, D, t, surface)) continue;
                const double P[3] = {O[0] + t * D[0], O[1] + t * D[1], O[2] + t * D[2]};
                const std::size_t i = static_cast<std::size_t>(v) * camera.width + u;
                truth.colorDepthMm[i] = static_cast<float>(t);
                truth.depthCameraMm[i] = static_cast<float>(P[2]);
                truth.seenByDepth[i] = SeenByDepthCamera(cast, view, P) ? 1 : 0;
            }
        }
    });
    return truth;
}

ColorVisibility SeeFromColor(const RayCaster& cast, const ColorCamera& camera,
                             const std::vector<double>& points, double toleranceMm) {
    const std::size_t n = points.size() / 3;
    ColorVisibility out;
    out.visible.assign(n, 0);
    out.inFrame.assign(n, 0);
    out.u.assign(n, 0.0f);
    out.v.assign(n, 0.0f);
    double O[3];
    ColorCentre(camera, O);
    const Lens& lens = camera.lens;
    cv::parallel_for_(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const double* P = &points[3 * static_cast<std::size_t>(k)];
            if (!(P[2] > 0.0)) continue;
            double Pc[3];
            ToColor(camera, P, Pc);
            if (!(Pc[2] > 0.0)) continue;
            const double x = Pc[0] / Pc[2], y = Pc[1] / Pc[2];
            double xd, yd;
            Distort(lens, x, y, xd, yd);
            const double ur = lens.fx * xd + lens.cx, vr = lens.fy * yd + lens.cy;
            if (!(ur >= -0.5 && vr >= -0.5 && ur <= camera.width - 0.5 &&
                  vr <= camera.height - 0.5)) {
                continue;
            }
            out.inFrame[k] = 1;
            const double D[3] = {P[0] - O[0], P[1] - O[1], P[2] - O[2]};
            const double length = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
            double t;
            int surface;
            if (cast(O, D, t, surface) && (1.0 - t) * length > toleranceMm) continue;
            out.visible[k] = 1;
            out.u[k] = static_cast<float>(lens.fx * x + lens.cx);
            out.v[k] = static_cast<float>(lens.fy * y + lens.cy);
        }
    });
    return out;
}

}  // namespace zebsim

// Ray-cast rendering of the colour camera's raw NV12 frame and of ground truth
// on its undistorted image.
#include "color_frame.h"

#include "alignment_truth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zebsim {

namespace {

// The factory colour lens and pose, used when a record has no colour lens.
constexpr Lens kFactoryLens = {948.6358642578125,     944.2049560546875,
                               983.4029541015625,     575.1525268554688,
                               -0.0982687771320343,   0.014067019335925579,
                               0.003360703121870756,  0.0018959690351039171,
                               0.0030464520677924156};
// Row-major like ColorCamera::R, and paired with the translation below. ColorCameraOf takes both
// together with the factory lens, so a lens is not combined with the other source's pose.
constexpr double kFactoryRotation[9] = {
    0.9979966282844543,  -0.01660037972033024, -0.06105087324976921,
    0.01507930550724268, 0.999566376209259,    -0.025291800498962402,
    0.06144425645470619, 0.02432052604854107,  0.9978141784667969};
constexpr double kFactoryTranslation[3] = {-8.464713096618652, 13.488879203796387,
                                           29.002750396728516};

// Colour-camera ray (x, y, 1) in depth-camera coordinates: direction R^T d.
void ColorRayInDepth(const ColorCamera& cam, double x, double y, double D[3]) {
    // Reading R by columns multiplies by its transpose, which inverts it only because R is a pure
    // rotation. D is left unnormalised: its colour-camera z is 1, so a hit's t is the depth along
    // the colour camera's axis.
    const double* R = cam.R;
    D[0] = R[0] * x + R[3] * y + R[6];
    D[1] = R[1] * x + R[4] * y + R[7];
    D[2] = R[2] * x + R[5] * y + R[8];
}

// The depth pixel nearest to where the depth camera sees P, or -1 when P is
// outside its frame or hidden from it.
int SeenByDepth(const Scene& scene, const DepthView& view, const double P[3]) {
    // A point at or behind the camera plane has no projection, and the division below needs a
    // positive z.
    if (P[2] <= 0.0) return -1;
    double x = P[0] / P[2], y = P[1] / P[2];
    if (view.distorted) Distort(view.lens, x, y, x, y);
    const double u = view.lens.fx * x + view.lens.cx;
    const double v = view.lens.fy * y + view.lens.cy;
    // The test is negated so that a NaN position also counts as outside. The upper bounds are the
    // last column and row, so rounding below cannot leave the frame.
    if (!(u >= 0.0 && v >= 0.0 && u <= view.width - 1 && v <= view.height - 1)) return -1;
    const double origin[3] = {0.0, 0.0, 0.0};
    const Hit hit = CastRay(scene, origin, P);  // P itself is at t = 1
    // The direction is P itself, so t is a fraction of the way to P: a surface halfway there gives
    // 0.5 and hides it. The small slack keeps P's own surface, hit at about 1 after rounding, from
    // hiding the point.
    if (hit.t < 1.0 - 1e-9) return -1;
    // Row times width plus column: u = 100.4, v = 20.6 at width 640 gives 21 * 640 + 100 = 13540.
    return static_cast<int>(std::lround(v)) * view.width + static_cast<int>(std::lround(u));
}

}  // namespace

std::vector<std::uint8_t> BgrToNv12(const std::uint8_t* bgr, int width, int height) {
    // The matrix only wraps the caller's pixels. The const_cast is there because the constructor
    // takes a mutable pointer; the conversion just reads them.
    const cv::Mat image(height, width, CV_8UC3, const_cast<std::uint8_t*>(bgr));
    cv::Mat i420;
    cv::cvtColor(image, i420, cv::COLOR_BGR2YUV_I420);
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    // Each chroma plane has half the width and half the height: 1920 x 1080 gives 2073600 luma
    // bytes and 518400 bytes each of U and V.
    const std::size_t chromaBytes = lumaBytes / 4;
    std::memcpy(nv12.data(), i420.data, lumaBytes);
    // I420 stores the whole U plane after the luma and the whole V plane after that, whereas NV12
    // alternates them, so luma is copied as a block and chroma is interleaved byte by byte.
    const std::uint8_t* u = i420.data + lumaBytes;
    const std::uint8_t* v = u + chromaBytes;
    for (std::size_t k = 0; k < chromaBytes; ++k) {
        nv12[lumaBytes + 2 * k] = u[k];
        nv12[lumaBytes + 2 * k + 1] = v[k];
    }
    return nv12;
}

ColorCamera ColorCameraOf(const zebapi::CameraCalibrationParam& calib) {
    ColorCamera cam;
    const float fx = calib.colorIntrinsics.fx;
    // NaN needs its own test because it compares unequal to 0 and would otherwise pass as a stored
    // lens.
    const bool stored = fx != 0.0f && !std::isnan(fx);
    cam.lens = stored ? LensOf(calib.colorIntrinsics) : kFactoryLens;
    cv::Mat R(3, 3, CV_64F);
    for (int k = 0; k < 9; ++k) {
        R.at<double>(k / 3, k % 3) = stored ? calib.rotation[k] : kFactoryRotation[k];
    }
    for (int k = 0; k < 3; ++k) cam.T[k] = stored ? calib.translation[k] : kFactoryTranslation[k];
    // The pose is a rotation: the stored matrix stands for the rotation of its
    // rotation vector, turned by the calibration's increments.
    cv::Mat rvec;
    cv::Rodrigues(R, rvec);
    // The increments are added to the rotation vector's components, which is not the same as
    // multiplying by a second rotation matrix.
    if (calib.extrinsicAdjustCount > 2) {
        for (int k = 0; k < 3; ++k) rvec.at<double>(k) += calib.extrinsicAdjust[k];
    }
    // Converting back yields an orthonormal matrix even if the stored values were slightly off,
    // which the transposes used as inverses in the rendering depend on.
    cv::Rodrigues(rvec, R);
    for (int k = 0; k < 9; ++k) cam.R[k] = R.at<double>(k / 3, k % 3);
    return cam;
}

DepthView DepthViewOf(const SensorSetup& setup) {
    DepthView view;
    view.lens = LensOf(setup.calib.depthIntrinsics);
    // The size is that of the pixel grid the depth lens is defined on, so setup.binned plays no
    // part and depthPixel indexes this grid.
    const bool single = setup.stream == zebapi::STREAM_QVGA_SINGLE_FREQ;
    view.width = single ? 320 : 640;
    view.height = single ? 240 : 480;
    view.distorted = true;  // the camera sees through its lens, whatever its model corrects
    return view;
}

ColorFrame RenderColorFrame(const Scene& scene, const ColorCamera& camera, const DepthView& view) {
    ColorFrame frame;
    frame.width = camera.width;
    frame.height = camera.height;
    const int w = camera.width, h = camera.height;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    // These fills are the final values for pixels whose pinhole ray hits nothing, since the loop
    // writes only on a hit.
    frame.bgr.assign(3 * pixels, 0);
    frame.depthMm.assign(pixels, 0.0f);
    frame.seenByDepth.assign(pixels, 0);
    frame.depthPixel.assign(pixels, -1);
    cv::Mat raw = cv::Mat::zeros(h, w, CV_8UC3);

    // The colour camera's centre in depth-camera coordinates: -R^T T.
    const double* R = camera.R;
    const double* T = camera.T;
    const double origin[3] = {-(R[0] * T[0] + R[3] * T[1] + R[6] * T[2]),
                              -(R[1] * T[0] + R[4] * T[1] + R[7] * T[2]),
                              -(R[2] * T[0] + R[5] * T[1] + R[8] * T[2])};
    const Lens& lens = camera.lens;

    // Rows can run in parallel because each writes only its own pixels and the buffers are sized
    // beforehand.
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v) {
            for (int u = 0; u < w; ++u) {
                const std::size_t i = static_cast<std::size_t>(v) * w + u;
                double D[3];
                // Raw pixel: its distorted coordinates lead back to its ray.
                double x, y;
                // Each (u, v) is cast twice: this ray fills the raw image, the later one the
                // ground truth, and away from the principal point they generally see different
                // points.
                Undistort(lens, (u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy, x, y);
                ColorRayInDepth(camera, x, y, D);
                Hit hit = CastRay(scene, origin, D);
                if (hit.surface >= 0) {
                    const double P[3] = {origin[0] + hit.t * D[0], origin[1] + hit.t * D[1],
                                         origin[2] + hit.t * D[2]};
                    SurfaceColor(scene, hit.surface, P, raw.ptr<std::uint8_t>(v) + 3 * u);
                }
                // Undistorted pixel: the pinhole ray.
                ColorRayInDepth(camera, (u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy, D);
                hit = CastRay(scene, origin, D);
                if (hit.surface >= 0) {
                    const double P[3] = {origin[0] + hit.t * D[0], origin[1] + hit.t * D[1],
                                         origin[2] + hit.t * D[2]};
                    SurfaceColor(scene, hit.surface, P, &frame.bgr[3 * i]);
                    // P is in depth-camera coordinates, so its z is stored rather than hit.t,
                    // which measures depth along the colour camera's axis.
                    frame.depthMm[i] = static_cast<float>(P[2]);
                    frame.depthPixel[i] = SeenByDepth(scene, view, P);
                    frame.seenByDepth[i] = frame.depthPixel[i] >= 0 ? 1 : 0;
                }
            }
        }
    });
    // The raw matrix was allocated in one piece, so its rows follow without padding as BgrToNv12
    // expects. It is encoded only once all rows are done.
    frame.nv12 = BgrToNv12(raw.ptr<std::uint8_t>(), w, h);
    return frame;
}

RayCaster CasterOf(const Scene& scene) {
    return [&scene](const double O[3], const double D[3], double& t, int& surface) {
        const Hit hit = CastRay(scene, O, D);
        // On a miss t and surface keep the caller's values, so they mean something only after
        // true.
        if (hit.surface < 0) return false;
        t = hit.t;
        surface = hit.surface;
        return true;
    };
}

}  // namespace zebsim

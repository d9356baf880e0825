// Stage 1 of the occlusion-aware alignment: the depth frame's pixels as
// samples on the target grid (see geometry/align_samples.h), the reference
// and the dispatch; also the frame layout, the nominal pitch and the
// thread's working buffers the stages share.
#include <cmath>
#include <cstddef>

#include "geometry/align_samples.h"

namespace zebapi {
namespace detail {

// Turns a depth frame into per-pixel samples (u, v, value) on a target grid: a pixel's depth is
// read or filled from neighbours, carried along its ray into colour-camera coordinates, then
// projected. The frame layout ties each pixel to its ray, with binning 0 meaning the sizes do not
// fit. ProjectSamples either hands the whole frame to the scalar reference or mixes an AVX2 row
// body with ProjectPixel at the borders. The sample arrays are reused between calls, so every
// pixel has to be rewritten for each frame.
AlignFrame AlignFrameOf(int width, int height, int mapWidth, int mapHeight) {
    constexpr int kBinned = 2;
    if (width <= 0 || height <= 0) return {0, 0, 0};
    if (width == mapWidth && height == mapHeight) return {width, height, 1};
    // Multiplying the frame size, not halving the map size, rejects odd maps: a 320-wide frame
    // fits a 640-wide map but not a 641-wide one.
    if (width * kBinned == mapWidth && height * kBinned == mapHeight) {
        return {width, height, kBinned};
    }
    return {0, 0, 0};
}

namespace {

// The depth used for pixel (r, c): its own, or for a pixel without depth the
// mean of a pair of opposite neighbours on one surface; 0 for none.
float FilledDepth(const unsigned short* depth, int width, int height, int r, int c,
                  const StepTolerance& tol) {
    const std::size_t i = static_cast<std::size_t>(r) * width + c;
    const float d = depth[i];
    if (d >= kAlignMinDepth) return d;
    // The horizontal pair wins; the vertical one is tried only when this fails. Edge pixels lack a
    // neighbour on one side and skip that axis.
    if (c > 0 && c + 1 < width) {
        const float a = depth[i - 1];
        const float b = depth[i + 1];
        // With an allowed step of 20, neighbours 1000 and 1010 fill the hole with 1005, while 1000
        // and 1500 straddle an edge and are not averaged.
        if (a >= kAlignMinDepth && b >= kAlignMinDepth && SameSurface(a, b, tol)) {
            return (a + b) * 0.5f;
        }
    }
    if (r > 0 && r + 1 < height) {
        const float a = depth[i - width];
        const float b = depth[i + width];
        if (a >= kAlignMinDepth && b >= kAlignMinDepth && SameSurface(a, b, tol)) {
            return (a + b) * 0.5f;
        }
    }
    return 0.0f;
}

}  // namespace

namespace {

void ProjectPixel(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                  const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                  AlignSamples& samples, int r, int c) {
    const std::size_t i = static_cast<std::size_t>(r) * frame.width + c;
    // Cleared first so that both early returns below leave value 0, not a sample from an earlier
    // frame.
    samples.u[i] = 0.0f;
    samples.v[i] = 0.0f;
    samples.value[i] = 0.0f;
    const float d = FilledDepth(depth, frame.width, frame.height, r, c, tol);
    if (d == 0.0f) return;
    // For binning 2 and a 640-wide map, pixel (3, 5) reads ray 6 * 640 + 10 = 3850.
    const std::size_t k = static_cast<std::size_t>(r) * frame.binning *
                              static_cast<std::size_t>(rays.mapWidth) +
                          static_cast<std::size_t>(c) * frame.binning;
    float xc, yc, zc, u, v;
    ColorPoint(rays, k, d, xc, yc, zc);
    if (!ProjectToTarget(target, xc, yc, zc, u, v)) return;
    samples.u[i] = u;
    samples.v[i] = v;
    // Never 0 here, since d is at least kAlignMinDepth and zc passed the positive test, so 0 stays
    // free to mean no sample.
    samples.value[i] = depthCameraValue ? d : zc;
}

// resize keeps existing elements, so old values survive until ProjectPixel or the row body
// overwrites them.
void Resize(const AlignFrame& frame, AlignSamples& samples) {
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    samples.width = frame.width;
    samples.height = frame.height;
    samples.u.resize(pixels);
    samples.v.resize(pixels);
    samples.value.resize(pixels);
}

}  // namespace

void ProjectSamplesReference(const unsigned short* depth, const AlignFrame& frame,
                             const AlignRays& rays, const AlignTarget& target,
                             bool depthCameraValue, const StepTolerance& tol,
                             AlignSamples& samples) {
    Resize(frame, samples);
    for (int r = 0; r < frame.height; ++r) {
        for (int c = 0; c < frame.width; ++c) {
            ProjectPixel(depth, frame, rays, target, depthCameraValue, tol, samples, r, c);
        }
    }
}

void ProjectSamples(const unsigned short* depth, const AlignFrame& frame, const AlignRays& rays,
                    const AlignTarget& target, bool depthCameraValue, const StepTolerance& tol,
                    AlignSamples& samples, KernelPath path) {
    // Binned frames read every other ray; the row body reads neighbouring ones.
    const bool vector = Resolve(path) == KernelPath::kAvx2 && frame.binning == 1;
    if (!vector) {
        ProjectSamplesReference(depth, frame, rays, target, depthCameraValue, tol, samples);
        return;
    }
    Resize(frame, samples);
    for (int r = 0; r < frame.height; ++r) {
        int c = 0;
        // Hole filling reads the rows above and below, so the first and last rows stay wholly
        // scalar.
        if (r > 0 && r + 1 < frame.height) {
            ProjectPixel(depth, frame, rays, target, depthCameraValue, tol, samples, r, 0);
            // Returns the column at which the scalar loop below resumes.
            c = ProjectRowAvx2(depth, frame, rays, target, depthCameraValue, tol, samples, r);
        }
        for (; c < frame.width; ++c) {
            ProjectPixel(depth, frame, rays, target, depthCameraValue, tol, samples, r, c);
        }
    }
}

// The reference is to one object per thread: a later call on the same thread overwrites its
// contents.
AlignScratch& ThreadScratch() {
    thread_local AlignScratch scratch;
    return scratch;
}

NominalPitch NominalPitchOf(const AlignFrame& frame, const AlignRays& rays,
                            const AlignTarget& target) {
    // Offsets of one pixel step at the frame's centre, for a point 2 m away.
    constexpr float kProbeDepthMm = 2000.0f;
    // Fallback of one target cell per depth pixel, kept when the frame is too small or a probe
    // does not project.
    NominalPitch pitch{1.0f, 0.0f, 0.0f, 1.0f};
    if (frame.binning == 0 || frame.width < 2 || frame.height < 2) return pitch;
    // The - 1 keeps r + 1 and c + 1 inside even a 2 x 2 frame, where both start at 0.
    const int r = frame.height / 2 - 1;
    const int c = frame.width / 2 - 1;
    auto at = [&](int rr, int cc, float& u, float& v) {
        const std::size_t k = static_cast<std::size_t>(rr) * frame.binning * rays.mapWidth +
                              static_cast<std::size_t>(cc) * frame.binning;
        float xc, yc, zc;
        ColorPoint(rays, k, kProbeDepthMm, xc, yc, zc);
        return ProjectToTarget(target, xc, yc, zc, u, v);
    };
    float u0, v0, u1, v1, u2, v2;
    if (at(r, c, u0, v0) && at(r, c + 1, u1, v1) && at(r + 1, c, u2, v2)) {
        pitch = {u1 - u0, v1 - v0, u2 - u0, v2 - v0};
    }
    return pitch;
}

}  // namespace detail
}  // namespace zebapi

// Stage 2 of the occlusion-aware alignment: each sample's footprint covered
// on the target grid with a depth test (see align_projection.h).
#include <cmath>
#include <cstddef>

#include "geometry/align_projection.h"

namespace zebapi {
namespace detail {

namespace {

// Derivative of (u, v, value) along one axis of the depth image at a sample,
// from the neighbours before (`hasLo`) and after (`hasHi`) it that lie on its
// surface: central, one-sided, or the nominal pitch with a flat value.
struct AxisStep {
    float du, dv, dz;
};

inline AxisStep StepAlong(const AlignSamples& s, std::size_t i, std::size_t lo, std::size_t hi,
                          bool hasLo, bool hasHi, float nominalU, float nominalV) {
    if (hasLo && hasHi) {
        return {(s.u[hi] - s.u[lo]) * 0.5f, (s.v[hi] - s.v[lo]) * 0.5f,
                (s.value[hi] - s.value[lo]) * 0.5f};
    }
    if (hasHi) return {s.u[hi] - s.u[i], s.v[hi] - s.v[i], s.value[hi] - s.value[i]};
    if (hasLo) return {s.u[i] - s.u[lo], s.v[i] - s.v[lo], s.value[i] - s.value[lo]};
    return {nominalU, nominalV, 0.0f};
}

// Smallest integer >= x and largest <= x, clamped to [lo, hi] (x finite).
inline int CeilClamped(float x, int lo, int hi) {
    if (!(x > static_cast<float>(lo))) return lo;
    if (!(x < static_cast<float>(hi))) return hi;
    return static_cast<int>(std::ceil(x));
}
inline int FloorClamped(float x, int lo, int hi) {
    if (!(x > static_cast<float>(lo))) return lo;
    if (!(x < static_cast<float>(hi))) return hi;
    return static_cast<int>(std::floor(x));
}

inline std::uint16_t RoundedMm(float z) {
    if (!(z >= 1.0f)) return 1;
    if (!(z < 65535.0f)) return 65535;
    return static_cast<std::uint16_t>(z + 0.5f);
}

}  // namespace

void SplatFootprints(const AlignSamples& s, const NominalPitch& pitch, int scale,
                     const StepTolerance& tol, std::uint16_t* out, int width, int height,
                     std::size_t stride) {
    if (width <= 0 || height <= 0) return;
    const float inv = 1.0f / static_cast<float>(scale);
    const float shift = 0.5f * inv - 0.5f;  // cell centres of the coarser grid
    const int W = s.width;
    const int H = s.height;
    const float h = kFootprintHalf;
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * W + c;
            const float z = s.value[i];
            if (z == 0.0f) continue;
            const std::size_t left = i - 1, right = i + 1, up = i - W, down = i + W;
            const bool hasL = c > 0 && s.value[left] != 0.0f && SameSurface(s.value[left], z, tol);
            const bool hasR =
                c + 1 < W && s.value[right] != 0.0f && SameSurface(s.value[right], z, tol);
            const bool hasU = r > 0 && s.value[up] != 0.0f && SameSurface(s.value[up], z, tol);
            const bool hasD =
                r + 1 < H && s.value[down] != 0.0f && SameSurface(s.value[down], z, tol);
            AxisStep col = StepAlong(s, i, left, right, hasL, hasR, pitch.colU, pitch.colV);
            AxisStep row = StepAlong(s, i, up, down, hasU, hasD, pitch.rowU, pitch.rowV);
            float det = col.du * row.dv - row.du * col.dv;
            if (!(std::fabs(det) > 1e-6f)) {
                // Degenerate neighbours (collinear projections): the nominal shape.
                col = {pitch.colU, pitch.colV, col.dz};
                row = {pitch.rowU, pitch.rowV, row.dz};
                det = col.du * row.dv - row.du * col.dv;
                if (!(std::fabs(det) > 1e-6f)) continue;
            }
            const float uc = s.u[i] * inv + shift;
            const float vc = s.v[i] * inv + shift;
            const float cu = col.du * inv, cv = col.dv * inv;
            const float ru = row.du * inv, rv = row.dv * inv;
            const float d = det * inv * inv;
            // (a, b): the position in depth-pixel steps along columns and rows.
            const float ia = rv / d, ib = -ru / d;   // a = ia * du + ib * dv
            const float ja = -cv / d, jb = cu / d;   // b = ja * du + jb * dv
            float reachU = h * (std::fabs(cu) + std::fabs(ru));
            float reachV = h * (std::fabs(cv) + std::fabs(rv));
            if (reachU > kFootprintMaxReach) reachU = kFootprintMaxReach;
            if (reachV > kFootprintMaxReach) reachV = kFootprintMaxReach;
            const int x0 = CeilClamped(uc - reachU, 0, width - 1);
            const int x1 = FloorClamped(uc + reachU, 0, width - 1);
            const int y0 = CeilClamped(vc - reachV, 0, height - 1);
            const int y1 = FloorClamped(vc + reachV, 0, height - 1);
            if (!(uc + reachU >= 0.0f && uc - reachU <= static_cast<float>(width - 1) &&
                  vc + reachV >= 0.0f && vc - reachV <= static_cast<float>(height - 1))) {
                continue;
            }
            for (int y = y0; y <= y1; ++y) {
                const float dv = static_cast<float>(y) - vc;
                std::uint16_t* cells = out + static_cast<std::size_t>(y) * stride;
                for (int x = x0; x <= x1; ++x) {
                    const float du = static_cast<float>(x) - uc;
                    const float a = ia * du + ib * dv;
                    const float b = ja * du + jb * dv;
                    if (!(std::fabs(a) <= h && std::fabs(b) <= h)) continue;
                    const std::uint16_t value = RoundedMm(z + a * col.dz + b * row.dz);
                    // 0 (empty) wraps to the largest value, so it always loses.
                    if (static_cast<std::uint16_t>(value - 1) <
                        static_cast<std::uint16_t>(cells[x] - 1)) {
                        cells[x] = value;
                    }
                }
            }
        }
    }
}

}  // namespace detail
}  // namespace zebapi

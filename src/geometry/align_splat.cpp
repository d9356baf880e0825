// Stage 2 of the occlusion-aware alignment: each sample's footprint covered
// on the target grid with a depth test (see align_projection.h). The
// footprint of a sample is worked out once; covering its cells has a scalar
// reference and an SSE2 form (part of every x86-64 target, so both kernel
// paths run it) that computes four cells of a footprint row at a time with
// the reference's arithmetic. A cell keeps the minimum of the values offered
// to it, which does not depend on the order of the offers, so both forms
// give the same image.
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "geometry/align_splat.h"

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

// Smallest integer >= x, clamped to [lo, hi].
inline int CeilClamped(float x, int lo, int hi) {
    if (!(x > static_cast<float>(lo))) return lo;
    if (!(x < static_cast<float>(hi))) return hi;
    const int t = static_cast<int>(x);
    return t + (static_cast<float>(t) < x ? 1 : 0);
}
// Largest integer <= x, clamped to [lo, hi].
inline int FloorClamped(float x, int lo, int hi) {
    if (!(x > static_cast<float>(lo))) return lo;
    if (!(x < static_cast<float>(hi))) return hi;
    const int t = static_cast<int>(x);
    return t - (static_cast<float>(t) > x ? 1 : 0);
}

// The value in whole mm, 1 .. 65535: half added, clamped, truncated (a NaN
// becomes 1). Written as the SSE2 form computes it (maxps, minps, cvttps).
inline std::uint16_t RoundedMm(float z) {
    float t = z + 0.5f;
    t = t > 1.0f ? t : 1.0f;
    t = t < 65535.0f ? t : 65535.0f;
    return static_cast<std::uint16_t>(static_cast<int>(t));
}

bool FootprintOf(const AlignSamples& s, int r, int c, const NominalPitch& pitch, float inv,
                 float shift, const StepTolerance& tol, int width, int height, Footprint& f) {
    const int W = s.width;
    const int H = s.height;
    const std::size_t i = static_cast<std::size_t>(r) * W + c;
    const float z = s.value[i];
    if (z == 0.0f) return false;
    const std::size_t left = i - 1, right = i + 1, up = i - W, down = i + W;
    const bool hasL = c > 0 && s.value[left] != 0.0f && SameSurface(s.value[left], z, tol);
    const bool hasR = c + 1 < W && s.value[right] != 0.0f && SameSurface(s.value[right], z, tol);
    const bool hasU = r > 0 && s.value[up] != 0.0f && SameSurface(s.value[up], z, tol);
    const bool hasD = r + 1 < H && s.value[down] != 0.0f && SameSurface(s.value[down], z, tol);
    AxisStep col = StepAlong(s, i, left, right, hasL, hasR, pitch.colU, pitch.colV);
    AxisStep row = StepAlong(s, i, up, down, hasU, hasD, pitch.rowU, pitch.rowV);
    float det = col.du * row.dv - row.du * col.dv;
    if (!(std::fabs(det) > 1e-6f)) {
        // Degenerate neighbours (collinear projections): the nominal shape.
        col = {pitch.colU, pitch.colV, col.dz};
        row = {pitch.rowU, pitch.rowV, row.dz};
        det = col.du * row.dv - row.du * col.dv;
        if (!(std::fabs(det) > 1e-6f)) return false;
    }
    const float h = kFootprintHalf;
    f.uc = s.u[i] * inv + shift;
    f.vc = s.v[i] * inv + shift;
    const float cu = col.du * inv, cv = col.dv * inv;
    const float ru = row.du * inv, rv = row.dv * inv;
    const float invDet = 1.0f / (det * inv * inv);
    f.ia = rv * invDet;
    f.ib = -ru * invDet;
    f.ja = -cv * invDet;
    f.jb = cu * invDet;
    f.z = z;
    f.dzA = col.dz;
    f.dzB = row.dz;
    float reachU = h * (std::fabs(cu) + std::fabs(ru));
    float reachV = h * (std::fabs(cv) + std::fabs(rv));
    if (reachU > kFootprintMaxReach) reachU = kFootprintMaxReach;
    if (reachV > kFootprintMaxReach) reachV = kFootprintMaxReach;
    if (!(f.uc + reachU >= 0.0f && f.uc - reachU <= static_cast<float>(width - 1) &&
          f.vc + reachV >= 0.0f && f.vc - reachV <= static_cast<float>(height - 1))) {
        return false;
    }
    f.x0 = CeilClamped(f.uc - reachU, 0, width - 1);
    f.x1 = FloorClamped(f.uc + reachU, 0, width - 1);
    f.y0 = CeilClamped(f.vc - reachV, 0, height - 1);
    f.y1 = FloorClamped(f.vc + reachV, 0, height - 1);
    return true;
}

// Offers `value` to a cell: it keeps the smaller one, an empty cell (0)
// taking any.
inline void Offer(std::uint16_t& cell, std::uint16_t value) {
    if (static_cast<std::uint16_t>(value - 1) < static_cast<std::uint16_t>(cell - 1)) cell = value;
}

void FillReference(const Footprint& f, std::uint16_t* out, std::size_t stride) {
    const float h = kFootprintHalf;
    for (int y = f.y0; y <= f.y1; ++y) {
        const float dv = static_cast<float>(y) - f.vc;
        std::uint16_t* cells = out + static_cast<std::size_t>(y) * stride;
        for (int x = f.x0; x <= f.x1; ++x) {
            const float du = static_cast<float>(x) - f.uc;
            const float a = f.ia * du + f.ib * dv;
            const float b = f.ja * du + f.jb * dv;
            if (!(std::fabs(a) <= h && std::fabs(b) <= h)) continue;
            Offer(cells[x], RoundedMm(f.z + a * f.dzA + b * f.dzB));
        }
    }
}

// Four cells from x on, lanes past x1 untouched; needs x + 3 < the row's
// width.
inline void FillFour(const Footprint& f, std::uint16_t* cells, int x, float dv) {
    const __m128 lane = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    const __m128 du = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(static_cast<float>(x)), lane),
                                 _mm_set1_ps(f.uc));
    const __m128 vdv = _mm_set1_ps(dv);
    const __m128 a = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(f.ia), du), _mm_mul_ps(_mm_set1_ps(f.ib), vdv));
    const __m128 b = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(f.ja), du), _mm_mul_ps(_mm_set1_ps(f.jb), vdv));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 h = _mm_set1_ps(kFootprintHalf);
    const __m128i lanesLeft = _mm_set1_epi32(f.x1 - x);
    __m128 keep = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(a, absMask), h),
                             _mm_cmple_ps(_mm_and_ps(b, absMask), h));
    // Lane k is a cell of the footprint only while x + k <= x1.
    keep = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set_epi32(3, 2, 1, 0), lanesLeft)),
                         keep);
    __m128 z = _mm_add_ps(_mm_add_ps(_mm_set1_ps(f.z), _mm_mul_ps(a, _mm_set1_ps(f.dzA))),
                          _mm_mul_ps(b, _mm_set1_ps(f.dzB)));
    z = _mm_add_ps(z, _mm_set1_ps(0.5f));
    z = _mm_max_ps(z, _mm_set1_ps(1.0f));
    z = _mm_min_ps(z, _mm_set1_ps(65535.0f));
    const __m128i value = _mm_cvttps_epi32(z);
    // Current cells widened to 32 bits, an empty cell counting as 65536.
    __m128i current;
    {
        std::uint64_t bits;
        std::memcpy(&bits, cells + x, sizeof(bits));
        current = _mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(bits)),
                                     _mm_setzero_si128());
    }
    const __m128i empty = _mm_cmpeq_epi32(current, _mm_setzero_si128());
    const __m128i key = _mm_or_si128(current, _mm_and_si128(empty, _mm_set1_epi32(65536)));
    const __m128i take = _mm_and_si128(_mm_castps_si128(keep), _mm_cmplt_epi32(value, key));
    const __m128i result =
        _mm_or_si128(_mm_and_si128(take, value), _mm_andnot_si128(take, current));
    // Back to 16 bits: values up to 65535, packed through the signed range.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed =
        _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(result, bias), _mm_setzero_si128()),
                      _mm_set1_epi16(static_cast<short>(0x8000)));
    const std::uint64_t outBits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
    std::memcpy(cells + x, &outBits, sizeof(outBits));
}

void FillSse2(const Footprint& f, std::uint16_t* out, std::size_t stride, int width) {
    for (int y = f.y0; y <= f.y1; ++y) {
        const float dv = static_cast<float>(y) - f.vc;
        std::uint16_t* cells = out + static_cast<std::size_t>(y) * stride;
        int x = f.x0;
        for (; x <= f.x1 && x + 3 < width; x += 4) FillFour(f, cells, x, dv);
        for (; x <= f.x1; ++x) {
            const float du = static_cast<float>(x) - f.uc;
            const float a = f.ia * du + f.ib * dv;
            const float b = f.ja * du + f.jb * dv;
            if (!(std::fabs(a) <= kFootprintHalf && std::fabs(b) <= kFootprintHalf)) continue;
            Offer(cells[x], RoundedMm(f.z + a * f.dzA + b * f.dzB));
        }
    }
}

enum class Fill { kReference, kSse2, kAvx2, kAvx512 };

template <Fill kFill>
void Splat(const AlignSamples& s, const NominalPitch& pitch, int scale, const StepTolerance& tol,
           std::uint16_t* out, int width, int height, std::size_t stride) {
    if (width <= 0 || height <= 0) return;
    const float inv = 1.0f / static_cast<float>(scale);
    const float shift = 0.5f * inv - 0.5f;  // cell centres of the coarser grid
    // Rows are cleared just before the first footprint reaches them, so
    // that they are in the cache when the footprints read them back.
    int cleared = -1;
    auto clearTo = [&](int y) {
        for (; cleared < y; ++cleared) {
            std::memset(out + static_cast<std::size_t>(cleared + 1) * stride, 0,
                        sizeof(std::uint16_t) * static_cast<std::size_t>(width));
        }
    };
    auto fill = [&](const Footprint& f) {
        if (f.y1 > cleared) clearTo(f.y1);
        if (kFill == Fill::kReference) {
            FillReference(f, out, stride);
        } else if (kFill == Fill::kSse2 || !FillFootprintAvx2(f, out, stride, width, height)) {
            // At the grid's right and bottom edges the AVX2 blocks would
            // pass the rows; the SSE2 form also finishes with single cells.
            // (The vector paths cover here what their 4 x 4 steps cannot.)
            FillSse2(f, out, stride, width);
        }
    };
    auto one = [&](int r, int c) {
        Footprint f;
        if (FootprintOf(s, r, c, pitch, inv, shift, tol, width, height, f)) fill(f);
    };
    // Footprints that follow each other are two columns apart (even columns
    // of a row, or of a block of eight, before odd ones), so that they never
    // share the cells of one read-modify-write, whose loads would otherwise
    // wait for the previous footprint's stores.
    for (int r = 0; r < s.height; ++r) {
        int c = 0;
        if ((kFill == Fill::kAvx2 || kFill == Fill::kAvx512) && r > 0 && r + 1 < s.height) {
            constexpr int kLanes = kFill == Fill::kAvx512 ? 16 : 8;
            one(r, 0);
            for (c = 1; c + kLanes < s.width; c += kLanes) {
                FootprintBlock f;
                int lastRow;
                const int lanes =
                    kFill == Fill::kAvx512
                        ? FootprintsOfSixteenAvx512(s, r, c, pitch, inv, shift, tol, width, height, f, lastRow)
                        : FootprintsOfEightAvx2(s, r, c, pitch, inv, shift, tol, width, height, f, lastRow);
                if (lanes == 0) continue;
                if (lastRow > cleared) clearTo(lastRow);
                const int left = kFill == Fill::kAvx512 ? FillSixteenAvx512(f, lanes, out, stride, width, height)
                                                        : FillEightAvx2(f, lanes, out, stride, width, height);
                // Footprints larger than 4 x 4 cells, or at the grid's edges.
                for (int rest = left; rest != 0; rest &= rest - 1) {
                    fill(f[__builtin_ctz(static_cast<unsigned>(rest))]);
                }
            }
            for (; c < s.width; ++c) one(r, c);
            continue;
        }
        for (int k = 0; k < s.width; ++k) {
            one(r, 2 * k < s.width ? 2 * k : 2 * k - s.width + 1 - (s.width & 1));
        }
    }
    clearTo(height - 1);
}

}  // namespace

namespace {

// Sample i's offer to the occlusion grid, if it lands on it.
inline void OfferNearest(const AlignSamples& s, std::size_t i, float inv, std::uint16_t* out,
                         int width, int height) {
    const float z = s.value[i];
    // Cell (x, y) holds the positions [x s - 0.5, (x + 1) s - 0.5).
    const float cu = (s.u[i] + 0.5f) * inv;
    const float cv = (s.v[i] + 0.5f) * inv;
    if (z == 0.0f || !(cu >= 0.0f && cv >= 0.0f && cu < static_cast<float>(width) &&
                       cv < static_cast<float>(height))) {
        return;
    }
    Offer(out[static_cast<std::size_t>(cv) * width + static_cast<std::size_t>(cu)], RoundedMm(z));
}

}  // namespace

void SplatNearestReference(const AlignSamples& s, int scale, std::uint16_t* out, int width,
                           int height) {
    if (width <= 0 || height <= 0) return;
    std::memset(out, 0, sizeof(std::uint16_t) * static_cast<std::size_t>(width) * height);
    const float inv = 1.0f / static_cast<float>(scale);
    const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
    for (std::size_t i = 0; i < n; ++i) OfferNearest(s, i, inv, out, width, height);
}

void SplatNearest(const AlignSamples& s, int scale, std::uint16_t* out, int width, int height,
                  KernelPath path) {
    // The AVX2 body forms cell indices in 32 bits.
    if (Resolve(path) != KernelPath::kAvx2 || static_cast<long long>(width) * height >= (1LL << 30)) {
        SplatNearestReference(s, scale, out, width, height);
        return;
    }
    if (width <= 0 || height <= 0) return;
    std::memset(out, 0, sizeof(std::uint16_t) * static_cast<std::size_t>(width) * height);
    const float inv = 1.0f / static_cast<float>(scale);
    const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
    for (std::size_t i = SplatNearestAvx2(s, inv, out, width, height, 0, n); i < n; ++i) {
        OfferNearest(s, i, inv, out, width, height);
    }
}

namespace {

// The nearer of two cells, an empty one (0) counting as infinitely far.
inline std::uint16_t FrontOf(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(a - 1) < static_cast<std::uint16_t>(b - 1) ? a : b;
}

inline std::uint16_t FrontCell(const std::uint16_t* cells, int width) {
    return FrontOf(cells[0], FrontOf(cells[1], FrontOf(cells[width], cells[width + 1])));
}

}  // namespace

void FrontOfFourReference(const std::uint16_t* nearest, int width, int height,
                          std::uint16_t* front) {
    if (width < 2 || height < 2) return;
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            front[row + x] = y + 1 < height && x + 1 < width ? FrontCell(nearest + row + x, width) : 0;
        }
    }
}

void FrontOfFour(const std::uint16_t* nearest, int width, int height, std::uint16_t* front) {
    if (width < 2 || height < 2) return;
    const __m128i one = _mm_set1_epi16(1);
    // The unsigned minimum of the values less one, so that 0 is the largest
    // (SSE2 has no unsigned 16-bit minimum: a - saturated(a - b)).
    auto lessOne = [&](const std::uint16_t* p) {
        return _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), one);
    };
    auto minimum = [](__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); };
    for (int y = 0; y + 1 < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        const std::uint16_t* top = nearest + row;
        const std::uint16_t* bottom = top + width;
        int x = 0;
        for (; x + 8 < width; x += 8) {
            const __m128i m = minimum(minimum(lessOne(top + x), lessOne(top + x + 1)),
                                      minimum(lessOne(bottom + x), lessOne(bottom + x + 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(front + row + x), _mm_add_epi16(m, one));
        }
        for (; x + 1 < width; ++x) front[row + x] = FrontCell(top + x, width);
        front[row + width - 1] = 0;
    }
    std::memset(front + static_cast<std::size_t>(height - 1) * width, 0,
                sizeof(std::uint16_t) * static_cast<std::size_t>(width));
}

void SplatFootprintsReference(const AlignSamples& s, const NominalPitch& pitch, int scale,
                              const StepTolerance& tol, std::uint16_t* out, int width,
                              int height, std::size_t stride) {
    Splat<Fill::kReference>(s, pitch, scale, tol, out, width, height, stride);
}

void SplatFootprints(const AlignSamples& s, const NominalPitch& pitch, int scale,
                     const StepTolerance& tol, std::uint16_t* out, int width, int height,
                     std::size_t stride, KernelPath path) {
    switch (ResolveAvx512(path)) {
        case KernelPath::kAvx512:
            Splat<Fill::kAvx512>(s, pitch, scale, tol, out, width, height, stride);
            break;
        case KernelPath::kAvx2:
            Splat<Fill::kAvx2>(s, pitch, scale, tol, out, width, height, stride);
            break;
        default:
            Splat<Fill::kSse2>(s, pitch, scale, tol, out, width, height, stride);
            break;
    }
}

}  // namespace detail
}  // namespace zebapi

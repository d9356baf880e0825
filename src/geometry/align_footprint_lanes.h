// The footprints of a run of samples along a row, written once over an
// operations type: Avx2AlignLanes (align_lanes_avx2.h, eight samples) and
// Avx512AlignLanes (align_lanes_avx512.h, sixteen). Each step is the
// reference's (FootprintOf in align_splat.cpp) IEEE or exact integer
// operation, so every lane gives the reference's footprint.
//
// Include only from the *_avx2.cpp and *_avx512.cpp files that instantiate
// it. Everything here has internal linkage.
#pragma once

#include <cstddef>

#include "geometry/align_splat.h"

namespace zebapi {
namespace detail {
namespace {

// The footprints of samples (r, c) .. (r, c + V::kLanes - 1) into lanes
// 0 .. V::kLanes - 1 of `f`; returns the bit mask of the samples that have
// one, and in lastRow the last grid row any of them reaches (-1 for none).
// Needs 1 <= c, c + V::kLanes < the samples' width, 0 < r < their
// height - 1.
template <class V>
int FootprintLanes(const AlignSamples& s, int r, int c, const NominalPitch& pitch, float inv,
                   float shift, const StepTolerance& tol, int width, int height, FootprintBlock& f,
                   int& lastRow) {
    using F = typename V::F;
    using I = typename V::I;
    using M = typename V::M;
    const std::ptrdiff_t W = s.width;
    const std::size_t i = static_cast<std::size_t>(r) * s.width + c;
    const float* u = s.u.data() + i;
    const float* v = s.v.data() + i;
    const float* zp = s.value.data() + i;
    const F zero = V::Set(0.0f);
    const F z = V::Load(zp);
    // SameSurface of the reference for neighbour values `a` (0: none) and z.
    auto same = [&](F a) {
        const F scaled = V::Mul(V::Set(tol.fraction), V::Min(a, z));
        const F minimum = V::Set(tol.minimumMm);
        const F allowed = V::Select(V::Gt(scaled, minimum), scaled, minimum);
        return V::And(V::NotEqual(a, zero), V::Le(V::Abs(V::Sub(a, z)), allowed));
    };
    struct Steps {
        F du, dv, dz;
    };
    // StepAlong of the reference: central, one-sided or nominal.
    auto stepsAlong = [&](M hasLo, M hasHi, std::ptrdiff_t lo, std::ptrdiff_t hi, float nomU,
                          float nomV) {
        const F u0 = V::Load(u), v0 = V::Load(v), z0 = V::Load(zp);
        const F uL = V::Load(u + lo), vL = V::Load(v + lo), zL = V::Load(zp + lo);
        const F uH = V::Load(u + hi), vH = V::Load(v + hi), zH = V::Load(zp + hi);
        const F half = V::Set(0.5f);
        Steps st{V::Set(nomU), V::Set(nomV), zero};
        st.du = V::Select(hasLo, V::Sub(u0, uL), st.du);
        st.dv = V::Select(hasLo, V::Sub(v0, vL), st.dv);
        st.dz = V::Select(hasLo, V::Sub(z0, zL), st.dz);
        st.du = V::Select(hasHi, V::Sub(uH, u0), st.du);
        st.dv = V::Select(hasHi, V::Sub(vH, v0), st.dv);
        st.dz = V::Select(hasHi, V::Sub(zH, z0), st.dz);
        const M both = V::And(hasLo, hasHi);
        st.du = V::Select(both, V::Mul(V::Sub(uH, uL), half), st.du);
        st.dv = V::Select(both, V::Mul(V::Sub(vH, vL), half), st.dv);
        st.dz = V::Select(both, V::Mul(V::Sub(zH, zL), half), st.dz);
        return st;
    };
    // CeilClamped and FloorClamped of the reference.
    auto clamped = [](F x, I t, int lo, int hi) {
        t = V::SelectI(V::Lt(x, V::Set(static_cast<float>(hi))), t, V::SetI(hi));
        return V::SelectI(V::Gt(x, V::Set(static_cast<float>(lo))), t, V::SetI(lo));
    };
    auto ceilClamped = [&](F x, int lo, int hi) {
        const I t = V::Truncate(x);
        return clamped(x, V::AddOneWhere(V::Lt(V::ToFloat(t), x), t), lo, hi);
    };
    auto floorClamped = [&](F x, int lo, int hi) {
        const I t = V::Truncate(x);
        return clamped(x, V::SubOneWhere(V::Gt(V::ToFloat(t), x), t), lo, hi);
    };

    const M present = V::NotEqual(z, zero);
    Steps col = stepsAlong(same(V::Load(zp - 1)), same(V::Load(zp + 1)), -1, 1, pitch.colU, pitch.colV);
    Steps row = stepsAlong(same(V::Load(zp - W)), same(V::Load(zp + W)), -W, W, pitch.rowU, pitch.rowV);
    const F tiny = V::Set(1e-6f);
    F det = V::Sub(V::Mul(col.du, row.dv), V::Mul(row.du, col.dv));
    // Degenerate neighbours (collinear projections): the nominal shape.
    const M degenerate = V::NotGt(V::Abs(det), tiny);
    col.du = V::Select(degenerate, V::Set(pitch.colU), col.du);
    col.dv = V::Select(degenerate, V::Set(pitch.colV), col.dv);
    row.du = V::Select(degenerate, V::Set(pitch.rowU), row.du);
    row.dv = V::Select(degenerate, V::Set(pitch.rowV), row.dv);
    det = V::Select(degenerate, V::Sub(V::Mul(col.du, row.dv), V::Mul(row.du, col.dv)), det);
    M valid = V::And(present, V::Gt(V::Abs(det), tiny));

    const F vinv = V::Set(inv), vshift = V::Set(shift);
    const F uc = V::Add(V::Mul(V::Load(u), vinv), vshift);
    const F vc = V::Add(V::Mul(V::Load(v), vinv), vshift);
    const F cu = V::Mul(col.du, vinv), cv = V::Mul(col.dv, vinv);
    const F ru = V::Mul(row.du, vinv), rv = V::Mul(row.dv, vinv);
    const F invDet = V::Div(V::Set(1.0f), V::Mul(V::Mul(det, vinv), vinv));
    const F h = V::Set(kFootprintHalf);
    const F maxReach = V::Set(kFootprintMaxReach);
    F reachU = V::Mul(h, V::Add(V::Abs(cu), V::Abs(ru)));
    F reachV = V::Mul(h, V::Add(V::Abs(cv), V::Abs(rv)));
    reachU = V::Select(V::Gt(reachU, maxReach), maxReach, reachU);
    reachV = V::Select(V::Gt(reachV, maxReach), maxReach, reachV);
    const F lastX = V::Set(static_cast<float>(width - 1));
    const F lastY = V::Set(static_cast<float>(height - 1));
    const F loU = V::Sub(uc, reachU), hiU = V::Add(uc, reachU);
    const F loV = V::Sub(vc, reachV), hiV = V::Add(vc, reachV);
    valid = V::And(valid, V::And(V::And(V::Ge(hiU, zero), V::Le(loU, lastX)),
                                 V::And(V::Ge(hiV, zero), V::Le(loV, lastY))));
    V::Store(f.uc, uc);
    V::Store(f.vc, vc);
    V::Store(f.ia, V::Mul(rv, invDet));
    V::Store(f.ib, V::Mul(V::Neg(ru), invDet));
    V::Store(f.ja, V::Mul(V::Neg(cv), invDet));
    V::Store(f.jb, V::Mul(cu, invDet));
    V::Store(f.z, z);
    V::Store(f.dzA, col.dz);
    V::Store(f.dzB, row.dz);
    V::StoreI(f.x0, ceilClamped(loU, 0, width - 1));
    V::StoreI(f.x1, floorClamped(hiU, 0, width - 1));
    V::StoreI(f.y0, ceilClamped(loV, 0, height - 1));
    const I y1 = floorClamped(hiV, 0, height - 1);
    V::StoreI(f.y1, y1);
    lastRow = V::MaxOf(valid, y1);
    return V::Bits(valid);
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

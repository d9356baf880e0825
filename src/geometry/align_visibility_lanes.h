// The vector body of the visibility test of colour onto depth, written once
// over an operations type: Avx2AlignLanes (align_lanes_avx2.h, eight lanes)
// and Avx512AlignLanes (align_lanes_avx512.h, sixteen). Each step is the
// reference's (align_visibility.cpp) IEEE or exact integer operation, so
// every lane gives the reference's result.
//
// Include only from the *_avx2.cpp and *_avx512.cpp files that instantiate
// it. Everything here has internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/align_visibility.h"

namespace zebapi {
namespace detail {
namespace {

// Samples from `begin` while a whole vector fits before `end`; returns the
// first sample it did not do.
template <class V>
std::size_t VisibilityLanes(const VisibilityInputs& in, std::size_t begin, std::size_t end,
                            std::uint8_t* visible, std::uint32_t* source) {
    using F = typename V::F;
    using I = typename V::I;
    using M = typename V::M;
    const AlignSamples& s = *in.samples;
    const LensParams& L = in.lens;
    const F zero = V::Set(0.0f), one = V::Set(1.0f), two = V::Set(2.0f), half = V::Set(0.5f);
    const F k1 = V::Set(L.k1), k2 = V::Set(L.k2), k3 = V::Set(L.k3);
    const F p1 = V::Set(L.p1), p2 = V::Set(L.p2);
    const F fx = V::Set(L.fx), fy = V::Set(L.fy), cx = V::Set(L.cx), cy = V::Set(L.cy);
    const F invFx = V::Set(in.invFx), invFy = V::Set(in.invFy);
    const F inv = V::Set(in.inv);
    const F fraction = V::Set(in.tol.fraction), minimum = V::Set(in.tol.minimumMm);
    const I izero = V::SetI(0), m1 = V::SetI(1);
    const I lastCx = V::SetI(in.cw - 2), lastCy = V::SetI(in.ch - 2), cwv = V::SetI(in.cw);
    const int colorWidth = in.colorWidth, colorHeight = in.colorHeight;
    const bool rawSource = in.rawSource;
    const float* us = s.u.data();
    const float* vs = s.v.data();
    const float* zs = s.value.data();
    // NearestCell of the reference: whether the position is inside, and the
    // index.
    auto inside = [&](F p, int count) {
        return V::And(V::Gt(p, V::Set(-0.5f)), V::Lt(p, V::Set(static_cast<float>(count) - 0.5f)));
    };
    auto nearestCell = [&](F p) { return V::Truncate(V::Add(p, half)); };
    std::size_t i = begin;
    for (; i + V::kLanes <= end; i += V::kLanes) {
        const F z = V::Load(zs + i);
        M ok = V::And(V::NotEqual(z, zero), V::Ge(V::ToFloat(V::LoadU16(in.depth + i)), V::Set(kAlignMinDepth)));
        const F u = V::Load(us + i);
        const F v = V::Load(vs + i);
        const I x = nearestCell(u);
        const I y = nearestCell(v);
        ok = V::And(ok, V::And(inside(u, colorWidth), inside(v, colorHeight)));

        // DistortNormalised of the reference, term by term.
        const F xn = V::Mul(V::Sub(u, cx), invFx);
        const F yn = V::Mul(V::Sub(v, cy), invFy);
        const F r2 = V::Add(V::Mul(xn, xn), V::Mul(yn, yn));
        const F radial = V::Add(V::Mul(V::Add(V::Mul(V::Add(V::Mul(k3, r2), k2), r2), k1), r2), one);
        const F xy2p1 = V::Mul(V::Mul(V::Mul(two, p1), xn), yn);
        const F xy2p2 = V::Mul(V::Mul(V::Mul(two, p2), xn), yn);
        const F xd = V::Add(V::Add(V::Mul(xn, radial), xy2p1),
                            V::Mul(p2, V::Add(r2, V::Mul(V::Mul(two, xn), xn))));
        const F yd = V::Add(V::Add(V::Mul(yn, radial), V::Mul(p1, V::Add(r2, V::Mul(V::Mul(two, yn), yn)))),
                            xy2p2);
        const F rawU = V::Add(V::Mul(fx, xd), cx);
        const F rawV = V::Add(V::Mul(fy, yd), cy);
        const I rx = nearestCell(rawU);
        const I ry = nearestCell(rawV);
        ok = V::And(ok, V::And(inside(rawU, colorWidth), inside(rawV, colorHeight)));

        // The front grid's cell: cu, cv > -1 here, so one added, truncated,
        // less one is the floor.
        const F cu = V::Sub(V::Mul(V::Add(u, half), inv), half);
        const F cv = V::Sub(V::Mul(V::Add(v, half), inv), half);
        const I ox = V::MinI(V::MaxI(V::SubI(V::Truncate(V::Add(cu, one)), m1), izero), lastCx);
        const I oy = V::MinI(V::MaxI(V::SubI(V::Truncate(V::Add(cv, one)), m1), izero), lastCy);
        // Lanes that are not seen read cell 0.
        const F frontZ = V::ToFloat(V::GatherU16(in.front, V::ZeroUnless(ok, V::AddI(V::MulI(oy, cwv), ox))));
        // SameSurface(z, front) of the reference.
        const F scaled = V::Mul(fraction, V::Min(z, frontZ));
        const F allowed = V::Select(V::Gt(scaled, minimum), scaled, minimum);
        const M same = V::Le(V::Abs(V::Sub(z, frontZ)), allowed);
        const M hidden = V::AndNot(same, V::And(V::NotEqual(frontZ, zero), V::Gt(z, frontZ)));
        ok = V::AndNot(hidden, ok);

        const I entry = V::OrI(V::ShiftLeftI(rawSource ? ry : y, 16), rawSource ? rx : x);
        V::StoreU32(source + i, V::SelectI(ok, entry, V::SetI(static_cast<int>(kVisibilityOutside))));
        V::StoreFlags(visible + i, ok);
    }
    return i;
}

}  // namespace
}  // namespace detail
}  // namespace zebapi

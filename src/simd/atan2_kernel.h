// Single-precision two-argument arctangent written once over an operations
// type, so the scalar function and the 8-lane AVX2 kernel are the same
// sequence of IEEE operations and agree bit for bit.
//
// Domain: the phase arguments of the depth computation, i.e. integers (or
// integers times 0.5) of magnitude up to a few thousand, for which sums and
// differences of |y| and |x| are exact. On every integer pair in
// [-2046, 2046]^2 the result is within 1 ulp of atan2 evaluated in double and
// rounded to float. (0, 0) gives 0, (0, x < 0) gives +pi, and atan2(-y, x) is
// -atan2(y, x). Scaling both arguments by a power of two does not change the
// result. Infinities and NaN are outside the domain.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zebapi {
namespace detail {

struct Atan2Constants {
    // tan(pi / 8): octant boundary. Rounding of the comparison products only
    // moves the boundary by an ulp; the polynomial covers |t| <= 0.4143.
    static constexpr float kTanPi8 = 0.41421356f;
    // Multiples of pi/4 as a float head and the float tail of the remainder.
    static constexpr double kQuarterPi = 0.78539816339744830962;
    static constexpr float kQuarterPiHi = static_cast<float>(kQuarterPi);
    static constexpr float kQuarterPiLo = static_cast<float>(kQuarterPi - kQuarterPiHi);
    static constexpr float kHalfPiHi = static_cast<float>(2 * kQuarterPi);
    static constexpr float kHalfPiLo = static_cast<float>(2 * kQuarterPi - kHalfPiHi);
    static constexpr float kThreeQuarterPiHi = static_cast<float>(3 * kQuarterPi);
    static constexpr float kThreeQuarterPiLo = static_cast<float>(3 * kQuarterPi - kThreeQuarterPiHi);
    static constexpr float kPiHi = static_cast<float>(4 * kQuarterPi);
    static constexpr float kPiLo = static_cast<float>(4 * kQuarterPi - kPiHi);
    // atan(t) = t + t z P(z), z = t^2, |t| <= tan(pi/8): minimax fit of P,
    // relative error of atan below 2^-28.
    static constexpr float kP0 = -0.33333316f;
    static constexpr float kP1 = 0.19998488f;
    static constexpr float kP2 = -0.14243802f;
    static constexpr float kP3 = 0.105956435f;
    static constexpr float kP4 = -0.060824975f;
};

// The octant base angles (SelectOctantBase) by index, for operations types
// that look them up: 0 near the x axis, 1 between, 2 near the y axis, in the
// right half plane; 3 to 5 the same in the left one (pi minus the
// first-quadrant base); 6 and 7 unused. In an unnamed namespace: a vector
// translation unit must not share even a data symbol with baseline code.
namespace {
constexpr float kOctantBaseHi[8] = {0.0f, Atan2Constants::kQuarterPiHi, Atan2Constants::kHalfPiHi,
                                    Atan2Constants::kPiHi, Atan2Constants::kThreeQuarterPiHi,
                                    Atan2Constants::kHalfPiHi, 0.0f, 0.0f};
constexpr float kOctantBaseLo[8] = {0.0f, Atan2Constants::kQuarterPiLo, Atan2Constants::kHalfPiLo,
                                    Atan2Constants::kPiLo, Atan2Constants::kThreeQuarterPiLo,
                                    Atan2Constants::kHalfPiLo, 0.0f, 0.0f};
}  // namespace

// The base angles of the octants: the multiple of pi/4 (float head and
// tail) that Atan2Core adds to the arctangent of its reduced ratio, for a
// point near the x axis, near the y axis or between them, in the right half
// plane or (sign bit of x set) in the left one, where the angle is pi minus
// the first-quadrant angle. nearX takes precedence (both hold only at the
// origin). Written with selects; an operations type may provide its own
// OctantBase that returns the same constants in fewer operations.
template <class O>
inline void SelectOctantBase(typename O::M nearX, typename O::M nearY, typename O::F x, typename O::F& hi,
                             typename O::F& lo) {
    using C = Atan2Constants;
    hi = O::Select(nearY, O::Set(C::kHalfPiHi), O::Set(C::kQuarterPiHi));
    lo = O::Select(nearY, O::Set(C::kHalfPiLo), O::Set(C::kQuarterPiLo));
    hi = O::Select(nearX, O::Set(0.0f), hi);
    lo = O::Select(nearX, O::Set(0.0f), lo);
    const typename O::F hiLeft = O::Select(nearX, O::Set(C::kPiHi),
                                           O::Select(nearY, O::Set(C::kHalfPiHi), O::Set(C::kThreeQuarterPiHi)));
    const typename O::F loLeft = O::Select(nearX, O::Set(C::kPiLo),
                                           O::Select(nearY, O::Set(C::kHalfPiLo), O::Set(C::kThreeQuarterPiLo)));
    hi = O::SelectBySign(x, hiLeft, hi);
    lo = O::SelectBySign(x, loLeft, lo);
}

// The arctangent over an operations type O providing a float vector F, a
// lane mask M and these operations, each a single correctly rounded IEEE
// operation or an exact bit operation:
//   Set(float), Abs, Add, Sub, Mul, Le(a, b) -> a <= b,
//   DenominatorOrOne(d) -> d == 0 ? 1 : d, Select(M, a, b) -> mask ? a : b,
//   SelectBySign(s, a, b) -> sign bit of s set ? a : b, ZeroWhere(M, a) ->
//   mask ? +0 : a, CopySignOf(r, s) -> r with its sign bit xor-ed by s's, Neg
//   (sign flip), OctantBase (as SelectOctantBase), and DivideSplit(num, den,
//   q, qerr): q = (float)(num / den in double) and qerr = (float)(num / den -
//   q in double).
//
// It comes in two halves, for kernels that run them in passes of their own:
// the reduction to an octant (Atan2Reduce: the reduced ratio t with the
// error of its quotient, the octant's base angle as a float head and tail,
// and y for the sign of the result) and the polynomial with the final sums
// (Atan2Finish). Atan2Core is the two in a row.
template <class O>
struct Atan2Reduced {
    typename O::F t, terr, hi, lo, y;
};

template <class O>
inline Atan2Reduced<O> Atan2Reduce(typename O::F y, typename O::F x) {
    using F = typename O::F;
    using M = typename O::M;
    using C = Atan2Constants;
    const F ax = O::Abs(x);
    const F ay = O::Abs(y);
    const F tan8 = O::Set(C::kTanPi8);
    const M nearX = O::Le(ay, O::Mul(tan8, ax));  // within pi/8 of the x axis
    const M nearY = O::Le(ax, O::Mul(tan8, ay));  // within pi/8 of the y axis

    // First quadrant angle = base + atan(num / den) with |num / den| <= tan(pi/8):
    // near x: atan(ay/ax); near y: pi/2 + atan(-ax/ay); between: the point
    // rotated by -pi/4, pi/4 + atan((ay - ax)/(ay + ax)). All exact in float.
    // As masked terms: num = (ay unless near y) - (ax unless near x), den =
    // (ay unless near x) + (ax unless near y). Near x (and not near y) that
    // is ay - (+0) = ay and (+0) + ax = ax; near y, (+0) - ax and ay + (+0);
    // between, ay - ax and ay + ax: the same values as the selects of the
    // three cases, bit for bit, except that near y with ax = 0 num is +0
    // where -ax is -0. That zero only reaches the result through t, t z p
    // and qerr, each then a zero added to the nonzero base pi/2, which
    // gives the same sum. At the origin (both masks) num = den = +0.
    F num = O::Sub(O::ZeroWhere(nearY, ay), O::ZeroWhere(nearX, ax));
    F den = O::Add(O::ZeroWhere(nearX, ay), O::ZeroWhere(nearY, ax));
    // (0, 0): the ratio is taken as 0.
    den = O::DenominatorOrOne(den);

    // Left half plane: angle = pi - first-quadrant angle. Negating num where
    // the sign bit of x is set is an exclusive or with that bit.
    Atan2Reduced<O> r;
    O::OctantBase(nearX, nearY, x, r.hi, r.lo);
    num = O::CopySignOf(num, x);

    // The quotient and its rounding error, so that the error of the division
    // does not add to the error of the final sum.
    O::DivideSplit(num, den, r.t, r.terr);
    r.y = y;
    return r;
}

template <class O>
inline typename O::F Atan2Finish(const Atan2Reduced<O>& a) {
    using F = typename O::F;
    using C = Atan2Constants;
    const F t = a.t;
    const F z = O::Mul(t, t);
    F p = O::Set(C::kP4);
    p = O::Add(O::Mul(p, z), O::Set(C::kP3));
    p = O::Add(O::Mul(p, z), O::Set(C::kP2));
    p = O::Add(O::Mul(p, z), O::Set(C::kP1));
    p = O::Add(O::Mul(p, z), O::Set(C::kP0));
    const F tail = O::Add(a.terr, O::Mul(O::Mul(t, z), p));
    const F r = O::Add(a.hi, O::Add(t, O::Add(tail, a.lo)));
    return O::CopySignOf(r, a.y);
}

template <class O>
inline typename O::F Atan2Core(typename O::F y, typename O::F x) {
    return Atan2Finish<O>(Atan2Reduce<O>(y, x));
}

// Scalar operations: one float per "vector".
struct ScalarAtanOps {
    using F = float;
    using M = bool;
    static float Set(float v) { return v; }
    static float Abs(float v) { return std::fabs(v); }
    static float Neg(float v) { return -v; }
    static float Add(float a, float b) { return a + b; }
    static float Sub(float a, float b) { return a - b; }
    static float Mul(float a, float b) { return a * b; }
    static bool Le(float a, float b) { return a <= b; }
    static float DenominatorOrOne(float a) { return a == 0.0f ? 1.0f : a; }
    static float Select(bool m, float a, float b) { return m ? a : b; }
    static float SelectBySign(float s, float a, float b) { return std::signbit(s) ? a : b; }
    static float ZeroWhere(bool m, float a) { return m ? 0.0f : a; }
    static void OctantBase(bool nearX, bool nearY, float x, float& hi, float& lo) {
        SelectOctantBase<ScalarAtanOps>(nearX, nearY, x, hi, lo);
    }
    static float CopySignOf(float r, float s) {
        std::uint32_t rb, sb;
        std::memcpy(&rb, &r, 4);
        std::memcpy(&sb, &s, 4);
        rb ^= sb & 0x80000000u;
        std::memcpy(&r, &rb, 4);
        return r;
    }
    static void DivideSplit(float num, float den, float& q, float& qerr) {
        const double qd = static_cast<double>(num) / static_cast<double>(den);
        q = static_cast<float>(qd);
        qerr = static_cast<float>(qd - static_cast<double>(q));
    }
};

// atan2(y, x) in single precision; the scalar reference of every vector path.
inline float Atan2(float y, float x) { return Atan2Core<ScalarAtanOps>(y, x); }

// The quotient of Atan2Core in float, for the phase arguments of the depth
// rows only: integers of magnitude at most 131070 (differences of two
// differences of 16-bit samples), or such integers halved. q = num / den is
// the float division; its error num / den - q is r / den with the remainder
// r = num - q den, exact in one fused multiply-add, so qerr is that error
// rounded once to float, where the double form rounds it twice (to double,
// then to float).
//
// The two roundings of the error differ in its last bit now and then, and
// that bit reaches the arctangent only where the final sum is within it of
// a float tie. Every pair (y, x) with |y|, |x| <= 131070 was run through
// both forms (3.4 x 10^10 pairs, both half planes; atan2(-y, x) is the
// negated atan2(y, x), and halving both arguments changes neither form):
// the arctangents differ on exactly three pairs, (3974, 65127),
// (7948, 130254) and (68113, 56018), whose reduced ratios are 3974 / 65127
// and 12095 / 124131. The error of a ratio depends on the ratio alone, so
// the vector forms send any lane whose |q| is one of those two quotients
// through the double form; elsewhere on the domain the two forms give the
// same arctangent. tests/simd/phase_atan2_exhaustive.cpp checks every pair
// on every run of the tests; outside the domain only the double form is
// claimed.
struct PhaseQuotientTies {
    static constexpr float kA = 3974.0f / 65127.0f;
    static constexpr float kB = 12095.0f / 124131.0f;
};

// That DivideSplit over a depth-row operations type O (Div, MulSubFrom(a, b,
// c) = c - a b rounded once, Abs, Set, Eq, Or, Any), falling back to
// Double::DivideSplit for the whole vector when a lane holds a tie quotient.
template <class O, class Double>
inline void PhaseDivideSplit(typename O::F num, typename O::F den, typename O::F& q, typename O::F& qerr) {
    q = O::Div(num, den);
    qerr = O::Div(O::MulSubFrom(q, den, num), den);
    const typename O::F aq = O::Abs(q);
    if (O::Any(O::Or(O::Eq(aq, O::Set(PhaseQuotientTies::kA)), O::Eq(aq, O::Set(PhaseQuotientTies::kB)))))
        Double::DivideSplit(num, den, q, qerr);
}

}  // namespace detail
}  // namespace zebapi

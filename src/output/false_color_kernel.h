// The colour channels of false colour computed from the depth values, written
// over an operations type (the AVX-512 form provides one; the AVX2 form, short
// of mask registers, takes the channels from saturated windows of the step
// instead, see false_color_avx2.cpp), exact over the ranges
// FalseColorArithmeticRange accepts by the argument given in false_color.h.
//
// The operations type O provides a vector V of unsigned 16-bit lanes, a lane
// mask M, and: Set(value), MinU and SubsU (unsigned minimum, saturating
// subtraction), MulLo and MulHiU (low and unsigned high 16 bits of the
// products), Add, Sub, MinS (signed minimum), Equal and Greater (signed) as
// masks, Select(mask, yes, no), and AddCarry(high, sum, t):
// high + 1 in the lanes where sum < t unsigned (the carry out of sum = x + t).
#pragma once

namespace zebapi {
namespace detail {

template <class O>
struct FalseColorChannels {
    typename O::V r, g, b;  // signed, to be clamped to 0 .. 255 by the byte packs
};

// Channels of the depth values d over minDistance lo .. maxDistance hi with
// the divisor M = mulHigh * 2^16 + mulLow.
template <class O>
inline FalseColorChannels<O> FalseColorFromValues(typename O::V d, typename O::V lo, typename O::V hi,
                                                  typename O::V mulHigh, typename O::V mulLow) {
    using V = typename O::V;
    // a = clamp(v, .., maxDistance) - minDistance, 0 below minDistance.
    const V a = O::SubsU(O::MinU(d, hi), lo);
    // k = (a * M) >> 32 in 16-bit lanes: a * high + ((a * low) >> 16), then
    // its high half, with the carry out of the low half.
    const V t = O::MulHiU(a, mulLow);
    const V sum = O::Add(O::MulLo(a, mulHigh), t);
    const V k = O::AddCarry(O::MulHiU(a, mulHigh), sum, t);
    FalseColorChannels<O> c;
    c.r = O::MinS(O::Add(k, O::Set(127)), O::Sub(O::Set(638), k));
    c.g = O::MinS(O::Sub(k, O::Set(128)), O::Sub(O::Set(893), k));
    c.b = O::Select(O::Greater(k, O::Set(893)), O::Set(128), O::Sub(k, O::Set(383)));
    // Values 0 and 1 have a <= 1 < D / 1021, so step 0 and the colour
    // (127, 0, 0) so far: no depth becomes black by clearing its red,
    // saturated (127, 0, 170) by setting its blue.
    c.r = O::Select(O::Equal(d, O::Set(0)), O::Set(0), c.r);
    c.b = O::Select(O::Equal(d, O::Set(1)), O::Set(170), c.b);
    return c;
}

}  // namespace detail
}  // namespace zebapi

// The infrared (intensity) image: the mean of each pixel's 2 x 2 block of raw
// samples, clamped to 8 bits. Two forms of the same kernel, so that the
// vectorised one can be checked against the plain one pixel for pixel.
#pragma once

namespace zebapi {
namespace detail {

// Largest infrared value; brighter blocks saturate here.
constexpr unsigned kIrMax = 255;

// Reference kernel, one pixel at a time. `raw` holds 2W x 2H samples, `ir`
// receives W x H values. Writes nothing when W or H is 0 or less.
void InfraredReference(const unsigned short* raw, unsigned short* ir, int width, int height);

// The same result, eight pixels per step with SSE2 (scalar tail per row).
void Infrared(const unsigned short* raw, unsigned short* ir, int width, int height);

}  // namespace detail
}  // namespace zebapi

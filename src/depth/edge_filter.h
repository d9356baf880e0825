// EdgeFilter on a chosen kernel path, its per-pixel reference (a scratch
// image, every pixel through the double-precision root) and the AVX2 row.
#pragma once

#include <cstddef>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

// The public EdgeFilter on the given path (the public function takes the
// active one): the kernel's dispatch point.
void EdgeFilter(unsigned short* depth, int width, int height, KernelPath path = ActivePath());

void EdgeFilterReference(unsigned short* depth, int width, int height);

// AVX2 row kernel: filters pixels 0 .. 16k - 1 of the row at c (of width w,
// followed by at least two more rows) in place and returns 16k, the largest
// multiple of 16 not above w; fetches the same columns of the row at `ahead`
// into the cache unless it is null (see EdgeKeepRow).
std::size_t EdgeFilterRowAvx2(unsigned short* c, std::size_t w, const unsigned short* ahead);
// The same in steps of 32 pixels (AVX-512BW), for the kAvx512 path: a row of
// at least 32 pixels is filtered whole (returns w), its stores aligned to
// the cache lines wherever the row's address allows it; a shorter row is
// left to the narrower steps (returns 0).
std::size_t EdgeFilterRowAvx512(unsigned short* c, std::size_t w, const unsigned short* ahead);

}  // namespace detail
}  // namespace zebapi

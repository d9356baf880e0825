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
// The kAvx512 path: pixels 0 .. count - 1 of the image at c (rows of w
// pixels, imagePixels in all, followed by at least one more row) filtered in
// place as one span in steps of 32 (AVX-512BW), the stores aligned to the
// cache lines wherever the image's address allows it. Returns count, or 0
// (and touches nothing) when count is below one step.
std::size_t EdgeFilterSpanAvx512(unsigned short* c, std::size_t count, std::size_t w, std::size_t imagePixels);

}  // namespace detail
}  // namespace zebapi

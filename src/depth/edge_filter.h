// The per-pixel reference of EdgeFilter (a scratch image, every pixel
// through the double-precision root), kept to check the fast filter against,
// and the kernels of the fast filter.
#pragma once

#include <cstddef>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

void EdgeFilterReference(unsigned short* depth, int width, int height);

// EdgeFilter on a given kernel path (the public function takes the active
// one).
void EdgeFilterOnPath(unsigned short* depth, int width, int height, KernelPath path);

// AVX2 row kernel: filters pixels 0 .. 16k - 1 of the row at c (of width w,
// followed by at least two more rows) in place and returns 16k, the largest
// multiple of 16 not above w.
std::size_t EdgeFilterRowAvx2(unsigned short* c, std::size_t w);

}  // namespace detail
}  // namespace zebapi

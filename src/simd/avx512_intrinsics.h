// The AVX-512 intrinsics header, for the 512-bit kernels.
//
// GCC 12 reports the intrinsics' own undefined-vector placeholders as
// "may be used uninitialized" (or "used uninitialized") once they are inlined
// into a kernel; the warning is about the header's code, not the kernel's.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

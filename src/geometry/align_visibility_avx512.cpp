// The visibility body of align_visibility_avx2.cpp built for cores with
// AVX-512 (F, VL, BW, DQ): the same source, so lane for lane the same
// operations, encoded with EVEX, which gives the compiler 32 vector
// registers for the body's many constants and a mask register for each
// compare. Its entry is VisibilityAvx512, the kAvx512 path.
#define ZEB_VISIBILITY_ENTRY VisibilityAvx512
#include "geometry/align_visibility_avx2.cpp"

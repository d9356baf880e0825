// The single-frequency row kernel of single_freq_avx2.cpp built for cores
// with AVX-512 (F, VL, BW, DQ): the same source, so lane for lane the same
// IEEE operations, encoded with EVEX, where each select of a lane is one
// masked move on a mask register instead of a blend of three
// micro-operations (Intel cores). Its entry is SingleRowAvx512, the kAvx512
// path.
#define ZEB_SINGLE_ROW_ENTRY SingleRowAvx512
#include "depth/single_freq_avx2.cpp"

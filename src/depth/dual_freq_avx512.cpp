// The tag-mode row kernel of dual_freq_avx2.cpp built for cores with AVX-512
// (F, VL, BW, DQ): the same source, so lane for lane the same IEEE
// operations, encoded with EVEX, where each select of a lane is one masked
// move on a mask register instead of a blend of three micro-operations (Intel
// cores). Its entry is TagRowAvx512, the kAvx512 path.
#define ZEB_TAG_ROW_ENTRY TagRowAvx512
#include "depth/dual_freq_avx2.cpp"

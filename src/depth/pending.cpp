// Placeholders for depth operations not built yet; each is removed as its
// real implementation lands.
#include <string>

#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
void ReconstructionImpl::CalculateDepth(const unsigned short*, unsigned short**, int, int) {}
int ReconstructionImpl::DoubleFreqDepth(const unsigned short*, const unsigned short*,
                                        unsigned short**, int&, int&) { return 0; }
int ReconstructionImpl::GetDepthSingleFreq(const unsigned short*, unsigned short*, int, int) { return 0; }
int ReconstructionImpl::GetDepthFromDualFreqTagMode(const unsigned short*, unsigned short**, int,
                                                    int) { return 0; }
void ReconstructionImpl::TemperatureTest(const unsigned short*, unsigned short*) {}
std::string ReconstructionImpl::GetCurrentTime2Str() { return std::string(); }
void EdgeFilter(unsigned short*, int, int) {}
}  // namespace zebapi

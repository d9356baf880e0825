// Placeholder for the infrared image until it lands.
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
int ReconstructionImpl::GetIR(const unsigned short*, unsigned short*, int, int) { return 0; }
}  // namespace zebapi

// Placeholders for the point cloud and depth-to-colour mapping until they land.
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
int ReconstructionImpl::GetCloudPoint(const unsigned short*, float*, int, int) { return 0; }
void ReconstructionImpl::MapDepthToRGB(unsigned char**, unsigned short**, unsigned char*, int, int,
                                       int&, int&) {}
}  // namespace zebapi

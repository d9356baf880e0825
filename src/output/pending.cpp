// Placeholders for rendering and files until they land.
#include <string>

#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
unsigned char color_map[1080] = {};
void ReconstructionImpl::Convert2RGB(unsigned char**, unsigned short*, int, int) {}
void ReconstructionImpl::GetColorBar(unsigned char**, int&) {}
void ReconstructionImpl::SaveDepth(unsigned short*, std::string) {}
void ReconstructionImpl::SavePointCloud(float*, std::string) {}
void ReconstructionImpl::SaveCloudPoint(unsigned short*, std::string) {}
}  // namespace zebapi

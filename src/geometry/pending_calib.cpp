// Placeholders for the lens maps and extrinsics until they land.
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
void ReconstructionImpl::CalculateRectifyMap(float*, float*) {}
void ReconstructionImpl::Undistort(const unsigned short*, int, int, unsigned short*, bool) {}
void ReconstructionImpl::Undistort(cv::Mat, int, int, cv::Mat, bool) {}
void ReconstructionImpl::GetRgbdRt() {}
void ReconstructionImpl::ResolveExtrinsics(float*, float*) const {}
}  // namespace zebapi

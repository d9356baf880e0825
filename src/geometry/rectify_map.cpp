// Ray maps of the depth camera: the normalised direction (x/z, y/z) of the
// ray each depth pixel sees, with the lens distortion optionally inverted.
#include <memory>

#include "frame/stream_geometry.h"
#include "geometry/lens_model.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {
// Only the model-4 camera has its distortion inverted in the ray maps.
constexpr int kModel4InversionPasses = 4;
}  // namespace

void ReconstructionImpl::CalculateRectifyMap(float* mapX, float* mapY) {
    const detail::StreamGeometry geometry = detail::GeometryOf(m_streamType);
    const detail::LensParams lens = detail::LensOf(m_calib.depthIntrinsics);
    const int passes = m_deviceType == DEVICE_MODEL_4 ? kModel4InversionPasses : 0;
    // Working storage for one row of pinhole x coordinates.
    std::unique_ptr<float[]> rowScratch(new float[geometry.width]);
    detail::ComputeRayMaps(lens, geometry.width, geometry.height, passes, mapX, mapY,
                           rowScratch.get());
}

}  // namespace zebapi

// The Aligner's copy of the instance's geometry, taken under the library lock.
#include <cstddef>
#include <mutex>

#include "frame/param_lock.h"
#include "frame/stream_geometry.h"
#include "geometry/aligner_tables.h"
#include "geometry/color_undistortion.h"
#include "geometry/extrinsics.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

// Copies the lens, extrinsics and ray maps out of the instance under one lock, so the tables form
// one consistent snapshot that later changes to the instance don't reach. Without both ray maps
// only the lens is filled and Ready() stays false.
Aligner::Aligner(ReconstructionImpl& instance) {
    auto tables = std::make_shared<Tables>();
    std::lock_guard<std::mutex> lock(detail::ParamMutex());
    const detail::StreamGeometry g = detail::GeometryOf(instance.m_streamType);
    tables->colorLens = detail::ColorLensOf(instance.m_calib);
    if (instance.m_rayMapX != nullptr && instance.m_rayMapY != nullptr) {
        float R[9];
        detail::AlignRays& rays = tables->rays;
        detail::ResolveExtrinsics(instance.m_calib, R, rays.T);
        rays.mapWidth = g.width;
        rays.mapHeight = g.height;
        const std::size_t n = static_cast<std::size_t>(g.width) * g.height;
        rays.x.resize(n);
        rays.y.resize(n);
        rays.z.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const float rx = instance.m_rayMapX[k];
            const float ry = instance.m_rayMapY[k];
            // Multiplies R by the ray (rx, ry, 1), so the third column is added unscaled; an
            // identity R gives (rx, ry, 1). The translation stays apart in rays.T because, unlike
            // the rotated ray, it does not scale with depth.
            rays.x[k] = R[0] * rx + R[1] * ry + R[2];
            rays.y[k] = R[3] * rx + R[4] * ry + R[5];
            rays.z[k] = R[6] * rx + R[7] * ry + R[8];
        }
        tables->ready = true;
    }
    m_tables = std::move(tables);
}

Aligner::~Aligner() = default;
// Copying duplicates only the shared pointer, so copies use the same tables.
Aligner::Aligner(const Aligner&) = default;
Aligner& Aligner::operator=(const Aligner&) = default;

bool Aligner::Ready() const { return m_tables && m_tables->ready; }

}  // namespace zebapi

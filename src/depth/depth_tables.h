// The per-pixel tables the depth paths read (FPPN maps and the ray factor),
// with the number of pixels they hold, so that frame loops can refuse any
// pixel whose map index falls outside them.
#pragma once

#include <cstddef>

#include "frame/stream_geometry.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
namespace detail {

struct DepthTables {
    const float* fppn1 = nullptr;
    const float* fppn2 = nullptr;
    const float* rayCos = nullptr;
    long long pixels = 0;  // elements in each map; 0 when the tables are absent

    bool ok() const { return pixels > 0; }
    bool holds(long long index) const { return index >= 0 && index < pixels; }
};

// The tables of an initialised instance. Before Init, after Release or with
// any map missing, the result holds no pixels. The maps were built by Init for
// the stream type in force, which fixes their size.
inline DepthTables TablesOf(const ReconstructionImpl& impl) {
    DepthTables t;
    if (!impl.m_initialized || impl.m_fppnMap1 == nullptr || impl.m_fppnMap2 == nullptr ||
        impl.m_rayCosMap == nullptr) {
        return t;
    }
    t.fppn1 = impl.m_fppnMap1;
    t.fppn2 = impl.m_fppnMap2;
    t.rayCos = impl.m_rayCosMap;
    t.pixels = GeometryOf(impl.m_streamType).pixels();
    return t;
}

}  // namespace detail
}  // namespace zebapi

// Single-frequency (40 MHz) depth: four-phase demodulation of one raw plane,
// corrected for temperature drift, offset, wiggling and FPPN, then turned
// from distance along the ray into depth along the optical axis.
#include <algorithm>
#include <cstddef>

#include "depth/depth_kernels.h"
#include "depth/depth_tables.h"
#include "depth/sensor_temperature.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

int ReconstructionImpl::GetDepthSingleFreq(const unsigned short* raw, unsigned short* depth,
                                           int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t pixels = w * static_cast<std::size_t>(height);
    const detail::DepthTables tables = detail::TablesOf(*this);
    if (!tables.ok()) {
        std::fill(depth, depth + pixels, static_cast<unsigned short>(0));
        return 0;
    }

    const FrequencyParam& f1 = m_freq1;
    float drift = 0.0f;
    if (m_deviceType != DEVICE_MODEL_4) {
        const float t = detail::SensorTemperature(detail::TemperatureCode(raw, width, height));
        drift = detail::DriftPhase1Horner(t) * f1.phaseToMm;
    }

    detail::SingleFreqFrame fr;
    fr.rangeF = static_cast<float>(f1.rangeMm);
    fr.offset = f1.offsetMm;
    fr.phaseToMm = f1.phaseToMm;
    fr.wigScale = f1.wigglingScale;
    fr.wigCount = f1.wigglingCount;
    fr.threshold = static_cast<float>(m_amplitudeThreshold);
    fr.wigTable = f1.wigglingTable;

    const std::size_t rawRow = 2 * w;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        fr.base = f1.rangeMm * 0.5 - static_cast<double>(drift);
        const unsigned short* top = raw + 2 * y * rawRow;
        const unsigned short* bottom = top + rawRow;
        unsigned short* out = depth + y * w;
        const long long rowStart = static_cast<long long>(y * w);
        // Columns whose map index lies inside the tables.
        const long long inside = std::max(0LL, std::min<long long>(width, tables.pixels - rowStart));
        for (long long x = 0; x < inside; ++x) {
            const std::size_t p = static_cast<std::size_t>(rowStart + x);
            out[x] = detail::SingleFreqPixel(fr, top[2 * x], top[2 * x + 1], bottom[2 * x],
                                             bottom[2 * x + 1], tables.fppn1[p],
                                             tables.rayCos[p]);
        }
        std::fill(out + inside, out + width, static_cast<unsigned short>(0));
    }
    return 0;
}

}  // namespace zebapi

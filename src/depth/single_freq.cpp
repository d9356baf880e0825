// Single-frequency (40 MHz) depth: four-phase demodulation of one raw plane,
// corrected for temperature drift, offset, wiggling and FPPN, then turned
// from distance along the ray into depth along the optical axis. This file
// holds the entry point, the per-frame constants and the frame loop that
// hands rows to the scalar reference or a vector row kernel.
#include <algorithm>
#include <cstddef>

#include "depth/single_freq.h"
#include "depth/depth_kernels.h"
#include "depth/depth_tables.h"
#include "depth/sensor_temperature.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

bool PrepareSingleFrame(const ReconstructionImpl& impl, const unsigned short* raw, int width,
                        int height, SingleFrame& frame) {
    const DepthTables tables = TablesOf(impl);
    if (!tables.ok()) return false;
    const FrequencyParam& f1 = impl.m_freq1;
    float drift = 0.0f;
    if (impl.m_deviceType != DEVICE_MODEL_4) {
        const float t = SensorTemperature(TemperatureCode(raw, width, height));
        drift = DriftPhase1Horner(t) * f1.phaseToMm;
    }
    SingleFreqConstants& fr = frame.fr;
    fr.rangeF = static_cast<float>(f1.rangeMm);
    fr.base = f1.rangeMm * 0.5 - static_cast<double>(drift);
    fr.offset = f1.offsetMm;
    fr.phaseToMm = f1.phaseToMm;
    fr.wigScale = f1.wigglingScale;
    fr.wigCount = f1.wigglingCount;
    fr.threshold = static_cast<float>(impl.m_amplitudeThreshold);
    fr.wigTable = f1.wigglingTable;
    fr.wigglingInRange = SingleFreqWigglingInRange(fr);
    frame.hasCompact = SingleFreqCompactWiggling(fr, frame.compact);
    frame.width = width;
    frame.height = height;
    frame.fppn = tables.fppn1;
    frame.rayCos = tables.rayCos;
    frame.tablePixels = tables.pixels;
    return true;
}

// How many depth rows ahead the vector rows fetch the raw rows.
constexpr std::size_t kPrefetchRows = 2;

void SingleFrameDepth(const SingleFrame& f, const unsigned short* raw, unsigned short* depth,
                      KernelPath path) {
    if (Resolve(path) != KernelPath::kAvx2) {
        SingleFrameDepthReference(f, raw, depth);
        return;
    }
    const KernelPath resolved = ResolveWithLoads(path);
    const auto row = resolved == KernelPath::kAvx512   ? SingleRowAvx512
                     : resolved == KernelPath::kAvx2Loads ? SingleRowAvx2Loads
                                                          : SingleRowAvx2;
    const float weakLimit = WeakSumSquaresLimit(f.fr.threshold);
    const std::size_t w = static_cast<std::size_t>(f.width);
    const std::size_t rawRow = 2 * w;
    for (std::size_t y = 0; y < static_cast<std::size_t>(f.height); ++y) {
        const long long rowStart = static_cast<long long>(y * w);
        // Columns whose map index lies inside the tables.
        const long long inside = std::max(0LL, std::min<long long>(f.width, f.tablePixels - rowStart));
        int n = 0;
        if (inside > 0) {
            const unsigned short* top = raw + 2 * y * rawRow;
            // The raw rows of the depth row kPrefetchRows below, while they
            // are inside the frame.
            const std::size_t ahead =
                y + kPrefetchRows < static_cast<std::size_t>(f.height) ? 2 * kPrefetchRows * rawRow : 0;
            n = row(f.fr, f.hasCompact ? &f.compact : nullptr, weakLimit, top, top + rawRow, f.fppn + rowStart,
                    f.rayCos + rowStart, depth + y * w, static_cast<int>(inside), ahead);
        }
        SingleRowReference(f, raw, depth, y, n, f.width);
    }
}

}  // namespace detail

int ReconstructionImpl::GetDepthSingleFreq(const unsigned short* raw, unsigned short* depth,
                                           int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    detail::SingleFrame frame;
    if (!detail::PrepareSingleFrame(*this, raw, width, height, frame)) {
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::fill(depth, depth + pixels, static_cast<unsigned short>(0));
        return 0;
    }
    detail::SingleFrameDepth(frame, raw, depth);
    return 0;
}

}  // namespace zebapi

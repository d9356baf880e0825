// Dual-frequency (80 + 100 MHz) tag-mode depth: two wrapped distances from
// four raw planes, each corrected like the single-frequency path, unwrapped
// into one depth within the common range and checked for consistency.
// Handles the four flip orientations, binned 320-wide frames and saturation.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "frame/checked_alloc.h"
#include "depth/depth_kernels.h"
#include "depth/depth_tables.h"
#include "depth/sensor_temperature.h"
#include "frame/param_lock.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

constexpr int kBinnedWidth = detail::kQvgaWidth;

// Offsets, from the block's top-left sample, of the samples that take the
// roles Ip, Qp, In and Qn, and whether the map row / column are mirrored.
struct FlipLayout {
    std::size_t ip, qp, in, qn;
    bool mirrorRows, mirrorCols;
    bool valid;
};

FlipLayout LayoutOf(FlipMode mode, std::size_t rawRow) {
    const std::size_t s00 = 0, s01 = 1, s10 = rawRow, s11 = rawRow + 1;
    switch (static_cast<int>(mode)) {
        case FLIP_NONE: return {s00, s10, s11, s01, false, false, true};
        case FLIP_VERTICAL: return {s10, s00, s01, s11, true, false, true};
        case FLIP_HORIZONTAL: return {s01, s11, s10, s00, false, true, true};
        case FLIP_BOTH: return {s11, s01, s00, s10, true, true, true};
        default:
            // No roles are defined: every role reads the block's first sample
            // and every pixel uses map index 0.
            return {s00, s00, s00, s00, false, false, false};
    }
}

inline detail::Taps ReadTaps(const unsigned short* block, const FlipLayout& l) {
    return {block[l.ip], block[l.qp], block[l.in], block[l.qn]};
}

}  // namespace

int ReconstructionImpl::GetDepthFromDualFreqTagMode(const unsigned short* raw,
                                                    unsigned short** depth, int width,
                                                    int height) {
    std::lock_guard<std::mutex> lock(detail::ParamMutex());
    m_width = width;
    m_height = height;

    int threshold;
    if (width == kBinnedWidth) {
        m_binning = 2;
        m_calib = m_calibBinned;
        threshold = m_amplitudeThreshold / 2;
    } else {
        m_calib = m_calibFull;
        m_binning = 1;
        threshold = m_amplitudeThreshold;
    }

    unsigned short* out = detail::NewImage<unsigned short>(width, height);
    *depth = out;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t pixels = w * h;

    const detail::DepthTables tables = detail::TablesOf(*this);
    const long long f1 = m_freq1.freqHz;
    const long long f2 = m_freq2.freqHz;
    // Without tables, or with equal frequencies (no common range), nothing
    // can be unwrapped: the image stays empty.
    if (!tables.ok() || f1 == f2 || m_freq1.rangeMm == 0 || m_freq2.rangeMm == 0) {
        std::fill(out, out + pixels, static_cast<unsigned short>(0));
        return 0;
    }

    // Derived constants of the unwrapping (integer divisions truncate).
    detail::Unwrap uw;
    uw.a1 = static_cast<float>(f1 / (f1 - f2));
    uw.a2 = static_cast<float>(f2 / (f1 - f2));
    uw.rc = static_cast<int>((f1 / std::llabs(f1 - f2)) * m_freq1.rangeMm);
    uw.rcF = static_cast<float>(uw.rc);
    uw.r1 = m_freq1.rangeMm;
    uw.r2 = m_freq2.rangeMm;
    uw.inv1 = static_cast<float>(1.0 / m_freq1.rangeMm);
    uw.inv2 = static_cast<float>(1.0 / m_freq2.rangeMm);

    float drift1 = 0.0f;
    float drift2 = 0.0f;
    if (m_deviceType != DEVICE_MODEL_4) {
        const float t = detail::SensorTemperature(detail::TemperatureCode(raw, width, height));
        drift1 = detail::DriftPhase1Expanded(t) * m_freq1.phaseToMm;
        drift2 = detail::DriftPhase2(t) * m_freq2.phaseToMm;
    }
    const detail::TagFreq fr1{static_cast<float>(m_freq1.rangeMm), m_freq1.offsetMm - drift1,
                              m_freq1.phaseToMm, m_freq1.wigglingTable};
    const detail::TagFreq fr2{static_cast<float>(m_freq2.rangeMm), m_freq2.offsetMm - drift2,
                              m_freq2.phaseToMm, m_freq2.wigglingTable};
    const float wigScale = m_freq2.wigglingScale;
    const float thresholdF = static_cast<float>(threshold);

    // Rows 0 and 1 carry the sensor's embedded data and are never computed.
    const std::size_t skippedRows = std::min<std::size_t>(h, 2);
    std::fill(out, out + skippedRows * w, static_cast<unsigned short>(0));
    if (height <= 2) return 0;

    const std::size_t rawRow = 2 * w;
    const std::size_t plane = 4 * pixels;
    const FlipLayout layout = LayoutOf(m_flipMode, rawRow);
    const long long b = m_binning;
    float last1 = m_lastDistance1;
    float last2 = m_lastDistance2;

    for (std::size_t y = 2; y < h; ++y) {
        const long long mapRow = layout.mirrorRows ? static_cast<long long>(h - 1 - y)
                                                   : static_cast<long long>(y);
        const unsigned short* block0 = raw + 2 * y * rawRow;
        unsigned short* row = out + y * w;
        for (std::size_t x = 0; x < w; ++x, block0 += 2) {
            long long p = 0;
            if (layout.valid) {
                const long long mapCol = layout.mirrorCols ? static_cast<long long>(w - 1 - x)
                                                           : static_cast<long long>(x);
                p = b * (b * static_cast<long long>(w) * mapRow + mapCol);
            }
            if (!tables.holds(p)) {
                row[x] = 0;
                continue;
            }
            const detail::Taps t2 = ReadTaps(block0 + 2 * plane, layout);
            if (detail::TapsSaturated(t2)) {
                row[x] = detail::kSaturatedDepth;
                continue;
            }
            const detail::Taps t3 = ReadTaps(block0 + 3 * plane, layout);
            const float phase1 = detail::TagPhase(t2, t3);
            if (thresholdF > detail::TagAmplitude(t3)) {
                row[x] = 0;
                continue;
            }
            const float d1 = detail::TagDistance(fr1, phase1, wigScale, tables.fppn1[p]);
            last1 = d1;

            const detail::Taps t0 = ReadTaps(block0, layout);
            if (detail::TapsSaturated(t0)) {
                row[x] = detail::kSaturatedDepth;
                continue;
            }
            const detail::Taps t1 = ReadTaps(block0 + plane, layout);
            const float phase2 = detail::TagPhase(t0, t1);
            if (thresholdF > detail::TagAmplitude(t0)) {
                row[x] = 0;
                continue;
            }
            const float d2 = detail::TagDistance(fr2, phase2, wigScale, tables.fppn2[p]);
            last2 = d2;

            row[x] = detail::TagUnwrapDepth(uw, d1, d2, tables.rayCos[p]);
        }
    }
    m_lastDistance1 = last1;
    m_lastDistance2 = last2;
    return 0;
}

}  // namespace zebapi

// Dual-frequency (80 + 100 MHz) tag-mode depth: two wrapped distances from
// four raw planes, each corrected like the single-frequency path, unwrapped
// into one depth within the common range and checked for consistency.
// Handles the four flip orientations, binned 320-wide frames and saturation.
// This file holds the entry point, the per-frame constants and the frame
// loop that hands rows to the scalar reference or a vector row kernel.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "depth/dual_freq.h"
#include "depth/depth_kernels.h"
#include "depth/depth_tables.h"
#include "depth/sensor_temperature.h"
#include "frame/checked_alloc.h"
#include "frame/param_lock.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

Unwrap UnwrapConstants(long long f1, long long f2, int range1, int range2) {
    // Integer divisions truncate.
    Unwrap uw;
    uw.a1 = static_cast<float>(f1 / (f1 - f2));
    uw.a2 = static_cast<float>(f2 / (f1 - f2));
    uw.rc = static_cast<int>((f1 / std::llabs(f1 - f2)) * range1);
    uw.rcF = static_cast<float>(uw.rc);
    uw.r1 = range1;
    uw.r2 = range2;
    uw.inv1 = static_cast<float>(1.0 / range1);
    uw.inv2 = static_cast<float>(1.0 / range2);
    uw.limit1 = Int32TimesRangeLimit(uw.r1);
    uw.limit2 = Int32TimesRangeLimit(uw.r2);
    uw.shortBound1 = WrapCountShortBound(uw.r1);
    uw.shortBound2 = WrapCountShortBound(uw.r2);
    return uw;
}

bool PrepareTagFrame(const ReconstructionImpl& impl, const unsigned short* raw, int width,
                     int height, int threshold, int binning, TagFrame& frame) {
    const DepthTables tables = TablesOf(impl);
    const long long f1 = impl.m_freq1.freqHz;
    const long long f2 = impl.m_freq2.freqHz;
    // Without tables, or with equal frequencies (no common range), nothing
    // can be unwrapped.
    if (!tables.ok() || f1 == f2 || impl.m_freq1.rangeMm == 0 || impl.m_freq2.rangeMm == 0) return false;

    TagFrame& f = frame;
    f.width = width;
    f.height = height;
    f.flip = static_cast<int>(impl.m_flipMode);
    f.binning = binning;
    f.fppn1 = tables.fppn1;
    f.fppn2 = tables.fppn2;
    f.rayCos = tables.rayCos;
    f.tablePixels = tables.pixels;

    f.uw = UnwrapConstants(f1, f2, impl.m_freq1.rangeMm, impl.m_freq2.rangeMm);

    float drift1 = 0.0f;
    float drift2 = 0.0f;
    if (impl.m_deviceType != DEVICE_MODEL_4) {
        const float t = SensorTemperature(TemperatureCode(raw, width, height));
        drift1 = DriftPhase1Expanded(t) * impl.m_freq1.phaseToMm;
        drift2 = DriftPhase2(t) * impl.m_freq2.phaseToMm;
    }
    f.fr1 = {static_cast<float>(impl.m_freq1.rangeMm), impl.m_freq1.offsetMm - drift1,
             impl.m_freq1.phaseToMm, impl.m_freq1.wigglingTable};
    f.fr2 = {static_cast<float>(impl.m_freq2.rangeMm), impl.m_freq2.offsetMm - drift2,
             impl.m_freq2.phaseToMm, impl.m_freq2.wigglingTable};
    f.wigScale = impl.m_freq2.wigglingScale;
    f.threshold = static_cast<float>(threshold);
    f.wigglingInRange = TagWigglingInRange(f.fr1, f.wigScale) && TagWigglingInRange(f.fr2, f.wigScale);
    return true;
}

bool TagFrameVectorisable(const TagFrame& f) {
    constexpr long long kMaxRange = 1LL << 22;
    const bool definedFlip = f.flip >= FLIP_NONE && f.flip <= FLIP_BOTH;
    return definedFlip && std::llabs(f.uw.r1) < kMaxRange && std::llabs(f.uw.r2) < kMaxRange;
}

namespace {

// Columns [x0, x1) of a row whose map index lies inside the tables. The index
// is monotonic in x, so they form one run; the whole row in the usual case.
void InsideRun(const TagFrame& f, const TagRow& r, int& x0, int& x1) {
    auto inside = [&](long long x) {
        const long long p = r.mapBase + r.mapStep * x;
        return p >= 0 && p < f.tablePixels;
    };
    const int w = f.width;
    if (inside(0) && inside(w - 1)) {
        x0 = 0;
        x1 = w;
        return;
    }
    x0 = 0;
    while (x0 < w && !inside(x0)) ++x0;
    x1 = x0;
    while (x1 < w && inside(x1)) ++x1;
}

}  // namespace

void TagFrameDepth(const TagFrame& f, const unsigned short* raw, unsigned short* out,
                   LastDistances& last, KernelPath path) {
    if (Resolve(path) != KernelPath::kAvx2 || !TagFrameVectorisable(f)) {
        TagFrameDepthReference(f, raw, out, last);
        return;
    }
    const KernelPath resolved = ResolveWithLoads(path);
    const auto row = resolved == KernelPath::kAvx512   ? TagRowAvx512
                     : resolved == KernelPath::kAvx2Loads ? TagRowAvx2Loads
                                                          : TagRowAvx2;
    const float weakLimit = WeakSumSquaresLimit(f.threshold);
    // The AVX2 rows' neighbour pairs, from the tables as they are for this
    // frame (the 512-bit rows read the tables themselves).
    float pairs1[2 * kWigglingTableSize], pairs2[2 * kWigglingTableSize];
    TagFrame vf = f;
    if (resolved != KernelPath::kAvx512) {
        BuildWigglingPairs(f.fr1.wigTable, pairs1);
        BuildWigglingPairs(f.fr2.wigTable, pairs2);
        vf.wigPairs1 = pairs1;
        vf.wigPairs2 = pairs2;
    }
    for (int y = 2; y < f.height; ++y) {
        const TagRow r = TagRowOf(f, raw, out, static_cast<std::size_t>(y));
        int x0, x1;
        InsideRun(f, r, x0, x1);
        std::fill(r.out, r.out + x0, static_cast<unsigned short>(0));
        const int n = x1 > x0 ? row(vf, weakLimit, r, x0, x1 - x0, last) : 0;
        TagRowReference(f, r, x0 + n, x1, last);
        std::fill(r.out + x1, r.out + f.width, static_cast<unsigned short>(0));
    }
}

}  // namespace detail

int ReconstructionImpl::GetDepthFromDualFreqTagMode(const unsigned short* raw,
                                                    unsigned short** depth, int width,
                                                    int height) {
    std::lock_guard<std::mutex> lock(detail::ParamMutex());
    m_width = width;
    m_height = height;

    int threshold;
    if (width == detail::kQvgaWidth) {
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

    detail::TagFrame frame;
    if (!detail::PrepareTagFrame(*this, raw, width, height, threshold, m_binning, frame)) {
        std::fill(out, out + pixels, static_cast<unsigned short>(0));
        return 0;
    }

    // Rows 0 and 1 carry the sensor's embedded data and are never computed.
    const std::size_t skippedRows = std::min<std::size_t>(h, 2);
    std::fill(out, out + skippedRows * w, static_cast<unsigned short>(0));
    // An empty image (no columns) has nothing to compute, however many rows.
    if (height <= 2 || width <= 0) return 0;

    detail::LastDistances last{m_lastDistance1, m_lastDistance2};
    detail::TagFrameDepth(frame, raw, out, last);
    m_lastDistance1 = last.d1;
    m_lastDistance2 = last.d2;
    return 0;
}

}  // namespace zebapi

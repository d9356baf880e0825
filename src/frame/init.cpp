// Init: installs a calibration pair and builds, under the parameter lock,
// the frequency blocks and every per-pixel table the frame operations read.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "frame/checked_alloc.h"
#include "frame/param_lock.h"
#include "frame/stream_geometry.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

// |offset1| below this is a value in metres, converted by kMetresToMm.
constexpr float kOffsetMetreThreshold = 100.0f;
constexpr float kMetresToMm = 1000.0f;
// Wiggling tables with more entries than this are sampled every 50 mm.
constexpr int kCoarseWigglingMaxCount = 20;
constexpr float kFineWigglingScale = 0.02f;    // entries per mm (50 mm steps)
constexpr float kCoarseWigglingScale = 0.01f;  // entries per mm (100 mm steps)
// The FPPN polynomial is evaluated at 0.01 x pixel and scaled by 100.
constexpr float kFppnCoordScale = 0.01f;
constexpr float kFppnOutputScale = 100.0f;
// Depth lens widths that identify the two calibration resolutions.
constexpr int kBinnedLensWidth = 320;
constexpr int kBinnedFactor = 2;
constexpr int kFullFactor = 1;

// One frequency block from the record's values for that frequency. The
// wiggling count is clamped to what the tables hold.
FrequencyParam MakeFrequency(int freqHz, float offsetMm, int wigglingCount,
                             const float* wigglingTable, const float* fppn) {
    FrequencyParam freq;
    freq.freqHz = freqHz;
    freq.rangeMm = static_cast<std::int32_t>(detail::kHalfLightSpeedMmPerS / freqHz);
    freq.phaseToMm = static_cast<float>(detail::kPhaseToMmTimesHz / freqHz);
    freq.offsetMm = offsetMm;
    freq.wigglingCount = std::clamp(wigglingCount, 0, kWigglingTableSize);
    std::copy(wigglingTable, wigglingTable + freq.wigglingCount, freq.wigglingTable);
    freq.wigglingScale =
        freq.wigglingCount > kCoarseWigglingMaxCount ? kFineWigglingScale : kCoarseWigglingScale;
    std::copy(fppn, fppn + 6, freq.fppn);
    return freq;
}

// c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2 in single precision, left to right.
inline float FppnPolynomial(const float* c, float x, float y) {
    return c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y;
}

}  // namespace

int ReconstructionImpl::Init(CameraCalibrationParam binned, CameraCalibrationParam full) {
    std::lock_guard<std::mutex> lock(detail::ParamMutex());
    if (m_initialized) Release();

    try {
        const detail::StreamGeometry geometry = detail::GeometryOf(m_streamType);
        const int width = geometry.width;
        const int height = geometry.height;
        const int pixels = geometry.pixels();
        m_freq1 = FrequencyParam();
        m_freq2 = FrequencyParam();
        m_freq1.freqHz = geometry.freq1Hz;
        m_freq2.freqHz = geometry.freq2Hz;

        m_fppnMap1 = detail::NewImage<float>(width, height);
        m_fppnMap2 = detail::NewImage<float>(width, height);
        m_rayMapX = detail::NewImage<float>(width, height);
        m_rayMapY = detail::NewImage<float>(width, height);
        m_colorRayMapX = detail::NewImage<float>(detail::kColorWidth, detail::kColorHeight);
        m_colorRayMapY = detail::NewImage<float>(detail::kColorWidth, detail::kColorHeight);

        m_calibFull = full;
        m_calibBinned = binned;
        m_calib = full;
        m_binning = kFullFactor;

        // Only frequency 1 accepts an offset in metres.
        const float offset1 = std::fabs(m_calib.offset1) < kOffsetMetreThreshold
                                  ? m_calib.offset1 * kMetresToMm
                                  : m_calib.offset1;
        m_freq1 = MakeFrequency(m_freq1.freqHz, offset1, m_calib.wigglingCount1,
                                m_calib.wigglingTable1, m_calib.fppn1);
        m_freq2 = MakeFrequency(m_freq2.freqHz, m_calib.offset2, m_calib.wigglingCount2,
                                m_calib.wigglingTable2, m_calib.fppn2);

        CalculateRectifyMap(m_rayMapX, m_rayMapY);

        // FPPN in pixels of the stream's map, whatever the binning.
        for (int row = 0; row < height; ++row) {
            const float y = kFppnCoordScale * static_cast<float>(row);
            for (int col = 0; col < width; ++col) {
                const float x = kFppnCoordScale * static_cast<float>(col);
                const int i = row * width + col;
                m_fppnMap1[i] = kFppnOutputScale * FppnPolynomial(m_freq1.fppn, x, y);
                m_fppnMap2[i] = kFppnOutputScale * FppnPolynomial(m_freq2.fppn, x, y);
            }
        }

        // Radial distance to depth along the optical axis.
        m_rayCosMap = detail::NewImage<float>(width, height);
        for (int i = 0; i < pixels; ++i) {
            const float x = m_rayMapX[i];
            const float y = m_rayMapY[i];
            m_rayCosMap[i] = 1.0f / std::sqrt(x * x + y * y + 1.0f);
        }

        // Colour ray maps from the pinhole part of the colour lens; without
        // a complete one they are zero rather than left uninitialised.
        const Intrinsics& color = m_calib.colorIntrinsics;
        if (color.cx != 0.0f && color.cy != 0.0f && color.fx != 0.0f && color.fy != 0.0f) {
            for (int r = 0; r < detail::kColorHeight; ++r) {
                const float y = (static_cast<float>(r) - color.cy) / color.fy;
                for (int c = 0; c < detail::kColorWidth; ++c) {
                    const int i = r * detail::kColorWidth + c;
                    m_colorRayMapX[i] = (static_cast<float>(c) - color.cx) / color.fx;
                    m_colorRayMapY[i] = y;
                }
            }
        } else {
            std::fill(m_colorRayMapX, m_colorRayMapX + detail::kColorPixels, 0.0f);
            std::fill(m_colorRayMapY, m_colorRayMapY + detail::kColorPixels, 0.0f);
        }

        GetRgbdRt();
    } catch (...) {
        // Never leave a half-built instance: back to the released state.
        for (float** table : {&m_fppnMap1, &m_fppnMap2, &m_rayMapX, &m_rayMapY,
                              &m_colorRayMapX, &m_colorRayMapY, &m_rayCosMap}) {
            delete[] *table;
            *table = nullptr;
        }
        m_freq1 = FrequencyParam();
        m_freq2 = FrequencyParam();
        m_width = 0;
        m_height = 0;
        m_initialized = false;
        throw;
    }

    m_initialized = true;
    m_binning = m_calib.depthIntrinsics.width == kBinnedLensWidth ? kBinnedFactor : kFullFactor;
    return 0;
}

}  // namespace zebapi

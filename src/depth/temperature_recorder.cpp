// Temperature-drift recorder: every 60th frame, nine depth samples around the
// centre, the last corrected distances, the drift of both frequencies, the
// sensor temperature and a time stamp, appended as one CSV line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "depth/sensor_temperature.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

// Fixed mm-per-radian factors of the recorder (not the frequency blocks').
constexpr double kRecorderPhaseToMm1 = 298.256378;
constexpr double kRecorderPhaseToMm2 = 238.732422;
// Distance (pixels) of the outer samples from the image centre.
constexpr int kSampleSpacing = 40;

std::string SixDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

}  // namespace

std::string ReconstructionImpl::GetCurrentTime2Str() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%F_%T", &local);
    return std::string(text, n);
}

void ReconstructionImpl::TemperatureTest(const unsigned short* raw, unsigned short* depth) {
    if (!m_tempTestFile.is_open()) m_tempTestFile.open(m_tempTestFilePath);

    // An interval of 0 or less would be a division by zero: record nothing.
    if (m_tempTestInterval > 0 && m_tempTestFrameCount % m_tempTestInterval == 0) {
        const float t = detail::SensorTemperature(detail::TemperatureCode(raw, m_width, m_height));
        const float drift1 =
            static_cast<float>(detail::DriftPhase1Expanded(t) * kRecorderPhaseToMm1);
        const float drift2 = static_cast<float>(detail::DriftPhase2(t) * kRecorderPhaseToMm2);

        const int cx = m_width / 2;
        const int cy = m_height / 2;
        for (int dy = -kSampleSpacing; dy <= kSampleSpacing; dy += kSampleSpacing) {
            for (int dx = -kSampleSpacing; dx <= kSampleSpacing; dx += kSampleSpacing) {
                const int r = cy + dy;
                const int c = cx + dx;
                // Frames too small for the pattern record 0 for samples
                // outside the image.
                const bool inside = depth != nullptr && r >= 0 && r < m_height && c >= 0 &&
                                    c < m_width;
                const unsigned value =
                    inside ? depth[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_width) +
                                   static_cast<std::size_t>(c)]
                           : 0u;
                m_tempTestFile << value << ",";
            }
        }
        m_tempTestFile << SixDecimals(m_lastDistance1) << "," << SixDecimals(drift1) << ","
                       << SixDecimals(m_lastDistance2) << "," << SixDecimals(drift2) << ",";
        m_tempTestFile << t << "," << GetCurrentTime2Str() << "\n";
        m_tempTestFile.flush();
    }
    // Counts on past INT_MAX without overflow (wraps like the 32-bit counter it is).
    m_tempTestFrameCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_tempTestFrameCount) + 1u);
}

}  // namespace zebapi

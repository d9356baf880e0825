// Adapter from the built-in scenes to the raw-frame simulator. The
// simulator places every tap around a fixed bias; here each pixel's taps
// are moved together to an ambient level that follows the surface's
// brightness and distance. Depth uses only differences of taps, so it is
// unchanged, while the infrared image (the mean of the taps) shows the scene.
#include "synth.h"

#include <algorithm>
#include <cmath>

#include "raw_simulator.h"

namespace zebrecon {
namespace {

// Bias of the simulator's taps; the ambient level every pixel has; the
// active signal of the farthest, darkest surface (the illumination is strong
// enough to measure it to a millimetre); and how much brighter a white
// surface 1.5 m away is.
constexpr int kSimulatorBias = 511;
constexpr float kAmbientLevel = 20.0f;
constexpr float kSignalFloor = 80.0f;
constexpr float kSignalRange = 150.0f;
constexpr double kReferenceDistanceMm = 1500.0;
// Demodulated amplitude per count of active light. Tag mode spreads I and Q
// over four taps, the single plane over two: taps swing by amplitude/4 or
// amplitude/2 around their level, which must stay above 0.
constexpr float kTagModeGain = 3.6f;
constexpr float kSingleFreqGain = 1.8f;
// Samples 188 and 190 of the first plane carry the temperature code.
constexpr std::size_t kTemperatureSamples[] = {188, 190};

}  // namespace

SimulatedFrame SimulateFrame(const Scene& scene, const SimulationSetup& setup) {
    zebsim::SensorSetup sensor;
    sensor.device = setup.device;
    sensor.stream = setup.stream;
    sensor.calib = setup.full;
    sensor.binned = setup.binned;
    sensor.flip = setup.flip;
    sensor.temperatureC = setup.temperatureC;
    const zebsim::CameraModel camera(sensor);
    const int w = camera.width(), h = camera.height();

    std::vector<float> rayX(static_cast<std::size_t>(w) * h), rayY(rayX.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rayX[static_cast<std::size_t>(y) * w + x] = static_cast<float>(camera.rayX(x, y));
            rayY[static_cast<std::size_t>(y) * w + x] = static_cast<float>(camera.rayY(x, y));
        }
    SimulatedFrame frame;
    cv::Mat reflectivity;
    RenderDepthView(scene, rayX.data(), rayY.data(), w, h, frame.truthDepthMm, reflectivity);

    const bool dual = camera.dualFrequency();
    const float gain = dual ? kTagModeGain : kSingleFreqGain;
    zebsim::Truth truth;
    truth.width = w;
    truth.height = h;
    truth.depthMm.resize(rayX.size());
    truth.amplitude.resize(rayX.size());
    std::vector<float> level(rayX.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const float z = frame.truthDepthMm.at<float>(y, x);
            truth.depthMm[i] = z;
            if (z <= 0) continue;
            const double distance = z / camera.rayCos(x, y);
            const double falloff = std::min(1.0, std::pow(kReferenceDistanceMm / distance, 2));
            const float active = kSignalFloor + static_cast<float>(kSignalRange * reflectivity.at<float>(y, x) * falloff);
            level[i] = kAmbientLevel + active;
            truth.amplitude[i] = gain * active;
        }
    zebsim::Noise noise;
    noise.sigma = setup.noise;
    noise.seed = setup.seed;
    zebsim::RawFrame raw = zebsim::Synthesize(camera, truth, noise);
    frame.width = raw.width;
    frame.height = raw.height;

    const std::size_t rawRow = 2 * static_cast<std::size_t>(w);
    const std::size_t planeSamples = camera.planeSamples();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (truth.depthMm[i] <= 0) continue;
            const int shift = static_cast<int>(std::lround(level[i])) - kSimulatorBias;
            const std::size_t block = 2 * static_cast<std::size_t>(y) * rawRow + 2 * static_cast<std::size_t>(x);
            for (int p = 0; p < raw.planes; ++p)
                for (std::size_t off : {std::size_t{0}, std::size_t{1}, rawRow, rawRow + 1}) {
                    const std::size_t s = p * planeSamples + block + off;
                    if (p == 0 && (s == kTemperatureSamples[0] || s == kTemperatureSamples[1])) continue;
                    raw.samples[s] = static_cast<std::uint16_t>(std::clamp(raw.samples[s] + shift, 0, 1022));
                }
        }
    frame.raw = std::move(raw.samples);
    return frame;
}

}  // namespace zebrecon

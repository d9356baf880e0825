// zebsim: a raw-frame simulator for the time-of-flight camera model that
// libzebreconstruction reconstructs. It is a test and demo tool, not part of
// the library's API.
//
// Typical use:
//
//   zebsim::SensorSetup setup;                 // stream, device, calibration,
//   setup.calib = myFullCalibration;           // flip, binning, temperature
//   zebsim::CameraModel camera(setup);
//   zebsim::Scene scene;
//   scene.planes.push_back(zebsim::FrontoParallelPlane(3000.0, 800.0f));
//   scene.boxes.push_back({{-300, -200, 1200}, {300, 200, 1500}, 900.0f});
//   zebsim::Truth truth = zebsim::Render(scene, camera);
//   zebsim::RawFrame frame = zebsim::Synthesize(camera, truth);
//   impl->CalculateDepth(frame.data(), &depth, frame.width, frame.height);
//   // pixels with frame.expect[i] == kExpectDepth come back as truth.depthMm[i]
//
// The camera model is the one the library inverts, run forwards, seen
// through the true lens:
//   - the depth pixel (x, y) reads the calibration tables at a map index that
//     depends on the flip mode and binning (binned 320-wide frames read the
//     640 x 480 tables at even rows and columns);
//   - the pixel sees along the ray (X, Y, 1) of its map pixel through the
//     physical lens the record describes: the full radial-tangential model
//     inverted to 1e-6 px (lens.h), whatever the camera model's ray maps
//     make of it (the generic model's are the pinhole, DEVICE_MODEL_4's four
//     inversion passes); a depth z along the optical axis is a distance
//     z * sqrt(X^2 + Y^2 + 1) along the ray. LensTheModelCorrects gives the
//     record of a camera whose lens the model corrects exactly;
//   - that distance, wrapped into each modulation frequency's range, is
//     turned into a phase by removing the FPPN (whole mm in tag mode), adding
//     back the wiggling error, and removing the distance offset and the
//     temperature drift (DEVICE_MODEL_4 has none);
//   - the phase and the amplitude become 10-bit tap samples around a bias,
//     with the tap roles of the flip mode; optional Gaussian noise (seeded)
//     is added per sample before rounding; in a lit scene every tap of a
//     pixel then moves to the pixel's ambient level (scene.h);
//   - samples 188 and 190 of the first plane carry the temperature code.
//
// Units: mm, degrees C. Amplitude is the demodulated amplitude in sample
// counts: I = A cos(phase), Q = A sin(phase) of the plane-pair difference in
// tag mode, of the single plane in the single-frequency stream. An amplitude
// above CameraModel::MaxAmplitude() clips every tap at 1023 (saturation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lens.h"
#include "scene.h"
#include "zebreconstruction/reconstruction.h"

namespace zebsim {

// What the simulated camera is and how it is set up.
struct SensorSetup {
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    // The 640-wide ("full") record handed to Init: the per-pixel tables and
    // the frequency blocks come from it, also for binned frames.
    zebapi::CameraCalibrationParam calib;
    bool binned = false;  // dual-frequency stream only: 320 x 240 frames
    zebapi::FlipMode flip = zebapi::FLIP_NONE;
    float temperatureC = 25.0f;
};

// The per-pixel camera model of one setup. Cheap to copy is not a goal: build
// one per setup and reuse it for many frames.
class CameraModel {
public:
    explicit CameraModel(const SensorSetup& setup);

    const SensorSetup& setup() const { return m_setup; }
    bool dualFrequency() const { return m_dual; }
    int width() const { return m_width; }    // depth image width
    int height() const { return m_height; }  // depth image height
    int planes() const { return m_dual ? 4 : 1; }
    std::size_t planeSamples() const { return 4u * static_cast<std::size_t>(m_width) * m_height; }

    // Ray (X, Y, 1) seen by depth pixel (x, y) through the true lens, and its
    // distance-to-depth factor 1 / sqrt(X^2 + Y^2 + 1).
    double rayX(int x, int y) const { return m_rayX[Index(x, y)]; }
    double rayY(int x, int y) const { return m_rayY[Index(x, y)]; }
    double rayCos(int x, int y) const { return m_rayCos[Index(x, y)]; }
    // Index into the calibration tables that depth pixel (x, y) reads.
    long long mapIndex(int x, int y) const { return m_mapIndex[Index(x, y)]; }

    // Unambiguous range of the reconstruction: 7500 mm in tag mode (80/100
    // MHz), 3750 mm at 40 MHz.
    int unambiguousRangeMm() const { return m_unambiguousMm; }
    // Largest amplitude the taps hold without clipping.
    float MaxAmplitude() const;

    // Temperature code the frame carries, and the temperature it decodes to.
    std::uint16_t temperatureCode() const { return m_tempCode; }
    float sensorTemperatureC() const { return m_sensorTempC; }

    // Per-frequency model (index 0: frequency 1, 1: frequency 2).
    struct Frequency {
        int freqHz;
        int rangeMm;
        float phaseToMm;
        float offsetMm;     // distance offset after the metre rule
        float driftMm;      // temperature drift, 0 for DEVICE_MODEL_4
        float wigScale;     // table samples per mm used for this frequency
        int wigCount;       // folding count (single frequency), -1 for none
        float table[zebapi::kWigglingTableSize];
    };
    const Frequency& frequency(int k) const { return m_freq[k]; }
    // FPPN correction (mm) of frequency k at depth pixel (x, y).
    float fppn(int k, int x, int y) const { return m_fppn[k][Index(x, y)]; }

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) +
               static_cast<std::size_t>(x);
    }

    SensorSetup m_setup;
    bool m_dual = true;
    int m_width = 0, m_height = 0;
    int m_unambiguousMm = 0;
    std::uint16_t m_tempCode = 0;
    float m_sensorTempC = 25.0f;
    Frequency m_freq[2];
    std::vector<double> m_rayX, m_rayY, m_rayCos;
    std::vector<long long> m_mapIndex;
    std::vector<float> m_fppn[2];
};

// The record `calib` with its depth lens cut down to what `device`'s ray maps
// correct: the whole lens for DEVICE_MODEL_4 (within its four inversion
// passes), no distortion for the other models, whose maps are the pinhole.
// A camera with this lens gives depth the library reconstructs without a lens
// error, which tests of the depth arithmetic want.
zebapi::CameraCalibrationParam LensTheModelCorrects(zebapi::DeviceType device,
                                                    zebapi::CameraCalibrationParam calib);

// --- scenes (scene.h) --------------------------------------------------------------

// Ground truth in depth-image coordinates: the depth (mm along the optical
// axis, 0 where nothing is seen) and amplitude of every pixel, and in a lit
// scene the level its taps sit at (empty: the sensor's bias).
struct Truth {
    int width = 0, height = 0;
    std::vector<float> depthMm;
    std::vector<float> amplitude;
    std::vector<float> level;
};

// Ray-casts the scene through every depth pixel of the camera: nearest hit.
// The amplitude is the surface's own, or in a lit scene the light it returns.
Truth Render(const Scene& scene, const CameraModel& camera);

// --- raw frames -----------------------------------------------------------------

enum Expectation : std::uint8_t {
    kExpectNothing = 0,    // no prediction (no surface, out of range, rows the
                           // tag mode skips, the temperature-code pixels)
    kExpectDepth = 1,      // the depth comes back as the truth
    kExpectSaturated = 2,  // tag mode marks it 1
};

struct Noise {
    double sigma = 0.0;  // Gaussian noise per sample, counts
    std::uint32_t seed = 1;
};

struct RawFrame {
    int width = 0, height = 0;  // depth image size to pass with the frame
    int planes = 1;
    std::vector<std::uint16_t> samples;  // planes * 2W * 2H, plane after plane
    std::vector<std::uint8_t> expect;    // one Expectation per depth pixel
    const unsigned short* data() const { return samples.data(); }
};

// Synthesises the raw planes that show `truth` to the camera. Pixels whose
// distance along the ray lies within `marginMm` of 0 or of the unambiguous
// range are not predicted (their wrap is undecidable at the sample level),
// nor are pixels whose taps clip when moved to their level.
RawFrame Synthesize(const CameraModel& camera, const Truth& truth, const Noise& noise = {},
                    double marginMm = 50.0);

}  // namespace zebsim

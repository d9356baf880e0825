// The raw-frame simulator: the per-pixel camera model through the true lens,
// the depth camera's view of a scene and the synthesis of raw tap samples
// from truth depth, amplitude and level.
#include "raw_simulator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace zebsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfLightSpeedMmPerS = 1.5e11;
constexpr double kPhaseToMmTimesHz = 1.5e11 / (2.0 * 3.141592653);
constexpr int kDualFreq1Hz = 80000000;
constexpr int kDualFreq2Hz = 100000000;
constexpr int kSingleFreqHz = 40000000;
constexpr int kFullWidth = 640, kFullHeight = 480;
constexpr int kQvgaWidth = 320, kQvgaHeight = 240;

// Tap samples are 10 bits; 1023 is the clipped value.
constexpr int kBias = 511;
constexpr int kClip = 1023;
constexpr int kLargestUnclipped = 1022;

// Temperature code: 296 at 25 C, 5/27 C per step, bytes in bits 2..9 of
// samples 188 (high) and 190 (low) of the first plane.
constexpr int kCodeAt25C = 296;
constexpr double kDegreesPerCode = 5.0 / 27.0;
constexpr std::size_t kCodeHighSample = 188;
constexpr std::size_t kCodeLowSample = 190;

// Offsets of frequency 1 below 100 in magnitude are metres.
constexpr float kMetreRuleLimit = 100.0f;

double WrapPositive(double v, double range) {
    double r = std::fmod(v, range);
    if (r < 0) r += range;
    return r;
}

double WrapToPi(double phase) {
    phase = std::fmod(phase, 2.0 * kPi);
    if (phase > kPi) phase -= 2.0 * kPi;
    if (phase <= -kPi) phase += 2.0 * kPi;
    return phase;
}

float WrapOnceF(float v, float range) {
    if (v < 0.0f) v += range;
    if (v > range) v -= range;
    return v;
}

int TruncInt(double v) {
    if (!(v > -1e9)) return v != v ? 0 : -1000000000;
    if (!(v < 1e9)) return 1000000000;
    return static_cast<int>(v);
}

// Interpolated wiggling error (mm) of the table at distance d, with the
// single-frequency index folding when count >= 0, indices kept in the table.
float Wiggling(const CameraModel::Frequency& f, float d) {
    const float u = d * f.wigScale;
    int i0 = TruncInt(u);
    const float frac = u - static_cast<float>(i0);
    int i1 = frac > 0.0f ? i0 + 1 : i0;
    if (f.wigCount >= 0) {
        if (i0 > f.wigCount) i0 -= f.wigCount - 1;
        if (i1 > f.wigCount) i1 -= f.wigCount - 1;
    }
    i0 = std::clamp(i0, 0, zebapi::kWigglingTableSize - 1);
    i1 = std::clamp(i1, 0, zebapi::kWigglingTableSize - 1);
    return frac * f.table[i1] + (1.0f - frac) * f.table[i0];
}

CameraModel::Frequency MakeFrequency(int hz, float offsetMm, int count, const float* table,
                                     float scale, int foldCount, float driftRad) {
    CameraModel::Frequency f{};
    f.freqHz = hz;
    f.rangeMm = static_cast<int>(kHalfLightSpeedMmPerS / hz);
    f.phaseToMm = static_cast<float>(kPhaseToMmTimesHz / hz);
    f.offsetMm = offsetMm;
    f.driftMm = driftRad * f.phaseToMm;
    f.wigScale = scale;
    f.wigCount = foldCount;
    const int n = std::clamp(count, 0, zebapi::kWigglingTableSize);
    std::fill(std::begin(f.table), std::end(f.table), 0.0f);
    std::copy(table, table + n, f.table);
    return f;
}

float ScaleOf(int count) { return count > 20 ? 0.02f : 0.01f; }

// 100 x the FPPN polynomial at a map pixel, in single precision.
float FppnAt(const float c[6], int col, int row) {
    const float x = 0.01f * static_cast<float>(col);
    const float y = 0.01f * static_cast<float>(row);
    return 100.0f * (c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y);
}

}  // namespace

CameraModel::CameraModel(const SensorSetup& setup) : m_setup(setup) {
    m_dual = setup.stream != zebapi::STREAM_QVGA_SINGLE_FREQ;
    const int mapWidth = m_dual ? kFullWidth : kQvgaWidth;
    const int mapHeight = m_dual ? kFullHeight : kQvgaHeight;
    const bool binned = m_dual && setup.binned;
    m_width = binned ? kQvgaWidth : mapWidth;
    m_height = binned ? kQvgaHeight : mapHeight;
    const int b = binned ? 2 : 1;

    // Temperature code and the temperature the camera reports with it.
    const double codeExact = (setup.temperatureC - 25.0) / kDegreesPerCode + kCodeAt25C;
    m_tempCode = static_cast<std::uint16_t>(std::clamp(std::lround(codeExact), 0L, 65535L));
    m_sensorTempC =
        static_cast<float>((static_cast<int>(m_tempCode) - kCodeAt25C) * kDegreesPerCode + 25.0);
    const bool compensated = setup.device != zebapi::DEVICE_MODEL_4;
    const double T = m_sensorTempC;
    const double drift1 =
        compensated ? 3.58724e-08 * T * T * T + 1.46942e-05 * T * T + 0.00270372 * T - 0.0950557
                    : 0.0;
    const double drift2 =
        compensated ? -8.06871e-08 * T * T * T + 1.67766e-05 * T * T + 0.00550856 * T - 0.178587
                    : 0.0;

    const zebapi::CameraCalibrationParam& c = setup.calib;
    float offset1 = c.offset1;
    if (std::fabs(offset1) < kMetreRuleLimit) offset1 *= 1000.0f;
    if (m_dual) {
        // Tag mode samples both tables at frequency 2's scale, without folding.
        const float scale = ScaleOf(c.wigglingCount2);
        m_freq[0] = MakeFrequency(kDualFreq1Hz, offset1, c.wigglingCount1, c.wigglingTable1, scale,
                                  -1, static_cast<float>(drift1));
        m_freq[1] = MakeFrequency(kDualFreq2Hz, c.offset2, c.wigglingCount2, c.wigglingTable2,
                                  scale, -1, static_cast<float>(drift2));
        const long long f1 = kDualFreq1Hz, f2 = kDualFreq2Hz;
        m_unambiguousMm = static_cast<int>(f1 / std::llabs(f1 - f2) * m_freq[0].rangeMm);
    } else {
        const int count = std::clamp(c.wigglingCount1, 0, zebapi::kWigglingTableSize);
        m_freq[0] = MakeFrequency(kSingleFreqHz, offset1, count, c.wigglingTable1,
                                  ScaleOf(count), count, static_cast<float>(drift1));
        m_freq[1] = m_freq[0];
        m_unambiguousMm = m_freq[0].rangeMm;
    }

    // Rays of the calibration's map pixels through the physical lens.
    const Lens lens = LensOf(c.depthIntrinsics);
    const std::size_t mapPixels = static_cast<std::size_t>(mapWidth) * mapHeight;
    std::vector<double> mapX(mapPixels), mapY(mapPixels);
    for (int r = 0; r < mapHeight; ++r) {
        for (int col = 0; col < mapWidth; ++col) {
            const std::size_t i = static_cast<std::size_t>(r) * mapWidth + col;
            PixelRay(lens, col, r, mapX[i], mapY[i]);
        }
    }

    const std::size_t pixels = static_cast<std::size_t>(m_width) * m_height;
    m_rayX.resize(pixels);
    m_rayY.resize(pixels);
    m_rayCos.resize(pixels);
    m_mapIndex.resize(pixels);
    m_fppn[0].resize(pixels);
    m_fppn[1].resize(pixels);
    const bool mirrorRows = setup.flip == zebapi::FLIP_VERTICAL || setup.flip == zebapi::FLIP_BOTH;
    const bool mirrorCols =
        setup.flip == zebapi::FLIP_HORIZONTAL || setup.flip == zebapi::FLIP_BOTH;
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            // The single-frequency stream ignores the flip mode.
            const int mapRow = m_dual && mirrorRows ? m_height - 1 - y : y;
            const int mapCol = m_dual && mirrorCols ? m_width - 1 - x : x;
            const long long p = static_cast<long long>(b) *
                                (static_cast<long long>(b) * m_width * mapRow + mapCol);
            const std::size_t i = Index(x, y);
            const double X = mapX[static_cast<std::size_t>(p)];
            const double Y = mapY[static_cast<std::size_t>(p)];
            m_mapIndex[i] = p;
            m_rayX[i] = X;
            m_rayY[i] = Y;
            m_rayCos[i] = 1.0 / std::sqrt(X * X + Y * Y + 1.0);
            const int col = static_cast<int>(p % mapWidth);
            const int row = static_cast<int>(p / mapWidth);
            m_fppn[0][i] = FppnAt(c.fppn1, col, row);
            m_fppn[1][i] = FppnAt(m_dual ? c.fppn2 : c.fppn1, col, row);
        }
    }
}

float CameraModel::MaxAmplitude() const {
    // Tag mode spreads I over four taps, the single plane over two.
    const int perTap = kLargestUnclipped - kBias - 1;
    return static_cast<float>(m_dual ? 4 * perTap : 2 * perTap);
}

zebapi::CameraCalibrationParam LensTheModelCorrects(zebapi::DeviceType device,
                                                    zebapi::CameraCalibrationParam calib) {
    if (device != zebapi::DEVICE_MODEL_4) {
        zebapi::Intrinsics& d = calib.depthIntrinsics;
        d.k1 = d.k2 = d.p1 = d.p2 = d.k3 = 0.0f;
    }
    return calib;
}

// --- rendering -------------------------------------------------------------------

Truth Render(const Scene& scene, const CameraModel& camera) {
    Truth truth;
    truth.width = camera.width();
    truth.height = camera.height();
    const std::size_t pixels = static_cast<std::size_t>(truth.width) * truth.height;
    truth.depthMm.assign(pixels, 0.0f);
    truth.amplitude.assign(pixels, 0.0f);
    const Illumination& light = scene.illumination;
    if (light.active) truth.level.assign(pixels, 0.0f);
    const float gain = camera.dualFrequency() ? light.tagModeGain : light.singleFreqGain;
    const double origin[3] = {0.0, 0.0, 0.0};
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            // The ray (X, Y, 1): its parameter t is the depth along the axis.
            const double dir[3] = {camera.rayX(x, y), camera.rayY(x, y), 1.0};
            const Hit hit = CastRay(scene, origin, dir);
            if (hit.surface < 0) continue;
            const std::size_t i = static_cast<std::size_t>(y) * truth.width + x;
            truth.depthMm[i] = static_cast<float>(hit.t);
            if (!light.active) {
                int k = hit.surface;
                const int planes = static_cast<int>(scene.planes.size());
                const int boxes = static_cast<int>(scene.boxes.size());
                truth.amplitude[i] = k < planes           ? scene.planes[k].amplitude
                                     : k < planes + boxes ? scene.boxes[k - planes].amplitude
                                                          : scene.spheres[k - planes - boxes].amplitude;
                continue;
            }
            const double P[3] = {hit.t * dir[0], hit.t * dir[1], hit.t};
            const double distance = hit.t / camera.rayCos(x, y);
            const double falloff = std::min(1.0, std::pow(light.referenceMm / distance, 2));
            const float active =
                light.signalFloor +
                static_cast<float>(light.signalRange * SurfaceReflectivity(scene, hit.surface, P) * falloff);
            truth.level[i] = light.ambient + active;
            truth.amplitude[i] = gain * active;
        }
    }
    return truth;
}

// --- synthesis -------------------------------------------------------------------

namespace {

// Integer in-phase and quadrature differences of one frequency's taps.
struct IQ {
    long i, q;
};

// The integer (I, Q) near amplitude * (cos, sin)(phase) whose angle is
// closest to the phase: the samples are integers, so this is the best the
// sensor can express.
IQ NearestIQ(double amplitude, double phase) {
    const double c = std::cos(phase);
    const double s = std::sin(phase);
    const long i0 = std::lround(amplitude * c);
    const long q0 = std::lround(amplitude * s);
    IQ best{i0, q0};
    double bestErr = std::numeric_limits<double>::infinity();
    for (long di = -2; di <= 2; ++di) {
        for (long dq = -2; dq <= 2; ++dq) {
            const double i = static_cast<double>(i0 + di);
            const double q = static_cast<double>(q0 + dq);
            const double norm = std::hypot(i, q);
            if (norm == 0.0 || i * c + q * s <= 0.0) continue;  // wrong half-plane
            const double err = std::fabs(i * s - q * c) / norm;  // sine of the angle error
            if (err < bestErr) {
                bestErr = err;
                best = {i0 + di, q0 + dq};
            }
        }
    }
    return best;
}

// Taps' (I, Q) that make the camera model's corrected distance of one
// frequency come out as `target` (0..R): FPPN and wiggling are undone, then
// offset and drift. The model truncates the wiggling (and in tag mode the
// FPPN) to whole mm, so some distances within 1 mm are not reachable; of the
// candidate wiggling steps the one whose modelled distance lands closest
// wins, a shortfall counting double since the depth is later rounded down.
IQ SolveTaps(const CameraModel::Frequency& f, bool tagMode, float fppn, double target,
             double amplitude) {
    const double range = f.rangeMm;
    const float fppnUsed = tagMode ? static_cast<float>(TruncInt(fppn)) : fppn;
    // Offset of the phase-to-distance line: P - drift, plus R/2 at 40 MHz.
    const double lineOffset =
        tagMode ? static_cast<double>(f.offsetMm - f.driftMm)
                : static_cast<double>(f.offsetMm) + range * 0.5 - f.driftMm;
    const float rangeF = static_cast<float>(f.rangeMm);
    const int guess =
        TruncInt(Wiggling(f, static_cast<float>(WrapPositive(target - fppnUsed, range))));
    IQ best{0, 0};
    double bestScore = std::numeric_limits<double>::infinity();
    // The guess first: most distances are reached at once.
    for (const int wig : {guess, guess + 1, guess - 1}) {
        const double d = WrapPositive(target - fppnUsed + wig, range);
        const IQ iq = NearestIQ(amplitude, WrapToPi((d - lineOffset) / f.phaseToMm));
        // The corrected distance the camera model derives from those samples.
        float dModel;
        if (tagMode) {
            const float ph =
                std::atan2(0.5f * static_cast<float>(iq.q), 0.5f * static_cast<float>(iq.i));
            dModel = WrapOnceF(ph * f.phaseToMm + (f.offsetMm - f.driftMm), rangeF);
        } else {
            const float ph = std::atan2(static_cast<float>(iq.q), static_cast<float>(iq.i));
            const double base = f.rangeMm * 0.5 - static_cast<double>(f.driftMm);
            dModel = WrapOnceF(
                static_cast<float>(static_cast<double>(ph * f.phaseToMm + f.offsetMm) + base),
                rangeF);
        }
        const int wigModel = TruncInt(Wiggling(f, dModel));
        const float eModel =
            WrapOnceF((dModel + fppnUsed) - static_cast<float>(wigModel), rangeF);
        double err = eModel - target;
        if (err > range / 2) err -= range;
        if (err < -range / 2) err += range;
        // Rounding the depth down later costs up to 1 mm, so a shortfall
        // weighs double.
        const double score = err >= 0.0 ? err : -2.0 * err;
        if (score < bestScore) {
            bestScore = score;
            best = iq;
        }
        if (wigModel == wig && std::fabs(err) < 0.25) break;  // as close as sampling allows
    }
    return best;
}

// n split into four integers that sum to n, as equal as possible.
void Split4(long n, long parts[4]) {
    const long q = static_cast<long>(std::floor(n / 4.0));
    const long rem = n - 4 * q;
    for (int k = 0; k < 4; ++k) parts[k] = q + (k < rem ? 1 : 0);
}

struct SampleWriter {
    std::vector<std::uint16_t>& samples;
    std::mt19937& rng;
    std::normal_distribution<double>& gauss;
    double sigma;

    void Put(std::size_t index, double ideal) {
        double v = ideal;
        if (sigma > 0.0) v += sigma * gauss(rng);
        const long rounded = std::lround(v);
        samples[index] = static_cast<std::uint16_t>(std::clamp<long>(rounded, 0, kLargestUnclipped));
    }
};

}  // namespace

RawFrame Synthesize(const CameraModel& camera, const Truth& truth, const Noise& noise,
                    double marginMm) {
    RawFrame frame;
    frame.width = camera.width();
    frame.height = camera.height();
    frame.planes = camera.planes();
    const std::size_t planeSamples = camera.planeSamples();
    frame.samples.assign(planeSamples * frame.planes, static_cast<std::uint16_t>(kBias));
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    frame.expect.assign(pixels, kExpectNothing);

    std::mt19937 rng(noise.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    SampleWriter out{frame.samples, rng, gauss, noise.sigma};

    const std::size_t rawRow = 2 * static_cast<std::size_t>(frame.width);
    const bool tag = camera.dualFrequency();
    const zebapi::FlipMode flip = camera.setup().flip;
    // Block offsets of the roles Ip, Qp, In, Qn for the flip mode.
    const std::size_t s00 = 0, s01 = 1, s10 = rawRow, s11 = rawRow + 1;
    std::size_t ip = s00, qp = s10, in = s11, qn = s01;
    if (flip == zebapi::FLIP_VERTICAL) {
        ip = s10; qp = s00; in = s01; qn = s11;
    } else if (flip == zebapi::FLIP_HORIZONTAL) {
        ip = s01; qp = s11; in = s10; qn = s00;
    } else if (flip == zebapi::FLIP_BOTH) {
        ip = s11; qp = s01; in = s00; qn = s10;
    }
    const double range = camera.unambiguousRangeMm();
    const float maxAmplitude = camera.MaxAmplitude();

    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * frame.width + x;
            const std::size_t block = 2 * static_cast<std::size_t>(y) * rawRow + 2 * x;
            const double z = truth.depthMm[i];
            const double amplitude = truth.amplitude[i];
            if (!(z > 0.0) || !(amplitude > 0.0)) continue;  // bias only: no signal
            const bool skippedRow = tag && y < 2;
            if (amplitude > maxAmplitude) {
                for (int k = 0; k < frame.planes; ++k) {
                    for (std::size_t off : {s00, s01, s10, s11}) {
                        frame.samples[k * planeSamples + block + off] = kClip;
                    }
                }
                if (tag && !skippedRow) frame.expect[i] = kExpectSaturated;
                continue;
            }
            const double distance = z / camera.rayCos(x, y);
            if (!skippedRow && distance >= marginMm && distance <= range - marginMm) {
                frame.expect[i] = kExpectDepth;
            }
            if (!tag) {
                const CameraModel::Frequency& f = camera.frequency(0);
                const IQ iq = SolveTaps(f, false, camera.fppn(0, x, y),
                                        WrapPositive(distance, f.rangeMm), amplitude);
                const long nI = iq.i;
                const long nQ = iq.q;
                // I = s00 - s11, Q = s10 - s01.
                const long iLow = static_cast<long>(std::floor(nI / 2.0));
                const long qLow = static_cast<long>(std::floor(nQ / 2.0));
                out.Put(block + s00, kBias + (nI - iLow));
                out.Put(block + s11, kBias - iLow);
                out.Put(block + s10, kBias + (nQ - qLow));
                out.Put(block + s01, kBias - qLow);
                continue;
            }
            // Frequency 1 in planes 2 and 3, frequency 2 in planes 0 and 1.
            for (int k = 0; k < 2; ++k) {
                const CameraModel::Frequency& f = camera.frequency(k);
                const IQ iq = SolveTaps(f, true, camera.fppn(k, x, y),
                                        WrapPositive(distance, f.rangeMm), amplitude);
                long iParts[4], qParts[4];
                Split4(iq.i, iParts);
                Split4(iq.q, qParts);
                const std::size_t first = (k == 0 ? 2 : 0) * planeSamples + block;
                const std::size_t second = first + planeSamples;
                // I = (Ip1 - Ip2) - (In1 - In2), Q alike: each part is one
                // tap's share, the second plane in antiphase.
                out.Put(first + ip, kBias + iParts[0]);
                out.Put(second + ip, kBias - iParts[1]);
                out.Put(first + in, kBias - iParts[2]);
                out.Put(second + in, kBias + iParts[3]);
                out.Put(first + qp, kBias + qParts[0]);
                out.Put(second + qp, kBias - qParts[1]);
                out.Put(first + qn, kBias - qParts[2]);
                out.Put(second + qn, kBias + qParts[3]);
            }
        }
    }

    // A lit scene: every tap of a pixel that sees a surface moves from the
    // bias to the pixel's level. A pixel whose taps would clip is no longer
    // predicted.
    if (!truth.level.empty()) {
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * frame.width + x;
                if (!(truth.level[i] > 0.0f) || truth.amplitude[i] > maxAmplitude) continue;
                const long shift = std::lround(truth.level[i]) - kBias;
                const std::size_t block = 2 * static_cast<std::size_t>(y) * rawRow + 2 * x;
                bool clipped = false;
                for (int k = 0; k < frame.planes; ++k) {
                    for (std::size_t off : {s00, s01, s10, s11}) {
                        std::uint16_t& sample = frame.samples[k * planeSamples + block + off];
                        const long moved = static_cast<long>(sample) + shift;
                        clipped = clipped || moved < 0 || moved > kLargestUnclipped;
                        sample = static_cast<std::uint16_t>(std::clamp<long>(moved, 0, kLargestUnclipped));
                    }
                }
                if (clipped && frame.expect[i] == kExpectDepth) frame.expect[i] = kExpectNothing;
            }
        }
    }

    // The temperature code rides in the first plane's first raw row.
    const std::uint16_t code = camera.temperatureCode();
    frame.samples[kCodeHighSample] = static_cast<std::uint16_t>((code >> 8) << 2);
    frame.samples[kCodeLowSample] = static_cast<std::uint16_t>((code & 0xff) << 2);
    for (std::size_t s : {kCodeHighSample, kCodeLowSample}) {
        const std::size_t x = (s % rawRow) / 2;
        const std::size_t y = (s / rawRow) / 2;
        frame.expect[y * frame.width + x] = kExpectNothing;
    }
    return frame;
}

}  // namespace zebsim

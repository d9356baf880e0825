// Sensor temperature: decoding the code the sensor embeds in samples 188 and
// 190 of the first raw plane, and the phase-drift polynomials of the two
// modulation frequencies. Shared by both depth paths and the drift recorder.
#pragma once

#include <cstdint>

namespace zebapi {
namespace detail {

// Raw sample indices that carry the high and low byte of the temperature code
// (bits 2..9 of each sample).
constexpr int kTempCodeHighSample = 188;
constexpr int kTempCodeLowSample = 190;
// Narrowest depth width whose first raw row (2W samples) holds both samples.
constexpr int kMinWidthForTempCode = 96;

// Code of 296 is 25 degrees C; one code step is 5/27 degrees.
constexpr int kTempCodeAt25C = 296;
constexpr double kDegreesPerCode = 0.18518518518518517;
constexpr double kReferenceTempC = 25.0;

// The 16-bit temperature code of a raw plane whose depth image is `width` x
// `height`. Frames narrower than 96 do not carry the code in their first raw
// row, and an image without rows has no raw plane at all: both read as code 0.
inline std::uint16_t TemperatureCode(const unsigned short* raw, int width, int height) {
    if (raw == nullptr || width < kMinWidthForTempCode || height < 1) return 0;
    const float low = static_cast<float>(raw[kTempCodeLowSample] >> 2);
    const float high = static_cast<float>(raw[kTempCodeHighSample] >> 2);
    const double code = low + high * 256.0;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(code));
}

// Sensor temperature in degrees C from the code, evaluated in double and
// rounded to float.
inline float SensorTemperature(std::uint16_t code) {
    return static_cast<float>((static_cast<int>(code) - kTempCodeAt25C) * kDegreesPerCode +
                              kReferenceTempC);
}

// Phase drift of modulation frequency 1 (radians), Horner form: the form the
// single-frequency path evaluates.
inline float DriftPhase1Horner(float t) {
    const double T = t;
    return static_cast<float>(((3.58724e-08 * T + 1.46942e-05) * T + 0.00270372) * T - 0.0950557);
}

// The same frequency-1 polynomial in the expanded form of the dual-frequency
// path: linear part plus (cubic + quadratic) part, with T^2 and T^3 in double.
inline float DriftPhase1Expanded(float t) {
    const double T = t;
    const double t2 = T * T;
    const double t3 = T * T * T;
    return static_cast<float>((0.00270372 * T - 0.0950557) + (3.58724e-08 * t3 + 1.46942e-05 * t2));
}

// Phase drift of modulation frequency 2 (radians).
inline float DriftPhase2(float t) {
    const double T = t;
    const double t2 = T * T;
    const double t3 = T * T * T;
    return static_cast<float>((0.00550856 * T - 0.178587) + (1.67766e-05 * t2 + (-8.06871e-08) * t3));
}

}  // namespace detail
}  // namespace zebapi

// Synthetic raw and colour frames; see frames.h.
#include "frames.h"

#include <cmath>

namespace zebtest {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kBias = 400.0;       // sample level without modulation
constexpr double kAmplitude = 150.0;  // modulation amplitude in samples

// Scene distance in mm: a slope from about 0.8 m to 3.5 m with some texture.
double SceneMm(int x, int y, int width, int height) {
    return 800.0 + 1800.0 * x / width + 900.0 * y / height + 25.0 * std::sin(0.3 * x + 0.2 * y);
}

std::uint16_t Sample(double v) { return static_cast<std::uint16_t>(std::lround(v)); }

// Writes one 2 x 2 block: s00 = B + a cos, s11 = B - a cos, s10 = B + a sin,
// s01 = B - a sin, so that s00 - s11 and s10 - s01 carry the phase.
void Block(std::uint16_t* plane, int width, int x, int y, double phase, double sign) {
    const int rowLen = 2 * width;
    const double c = sign * kAmplitude * std::cos(phase), s = sign * kAmplitude * std::sin(phase);
    plane[(2 * y) * rowLen + 2 * x] = Sample(kBias + c);
    plane[(2 * y + 1) * rowLen + 2 * x + 1] = Sample(kBias - c);
    plane[(2 * y + 1) * rowLen + 2 * x] = Sample(kBias + s);
    plane[(2 * y) * rowLen + 2 * x + 1] = Sample(kBias - s);
}

}  // namespace

std::vector<std::uint16_t> TagModeFrame(int width, int height) {
    const std::size_t planeSize = 4u * width * height;
    std::vector<std::uint16_t> raw(4 * planeSize);
    const double ranges[2] = {1500.0, 1875.0};  // frequency 2 (planes 0-1), frequency 1 (planes 2-3)
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double d = SceneMm(x, y, width, height);
            for (int f = 0; f < 2; ++f) {
                const double phase = kTwoPi * std::fmod(d, ranges[f]) / ranges[f] - kTwoPi / 2;
                Block(raw.data() + (2 * f) * planeSize, width, x, y, phase, 1.0);
                Block(raw.data() + (2 * f + 1) * planeSize, width, x, y, phase, -1.0);
            }
        }
    }
    return raw;
}

std::vector<std::uint16_t> SingleFreqFrame(int width, int height) {
    std::vector<std::uint16_t> raw(4u * width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = SceneMm(x, y, width, height);
            Block(raw.data(), width, x, y, kTwoPi * std::fmod(d, 3750.0) / 3750.0 - kTwoPi / 2, 1.0);
        }
    if (raw.size() > 190) {
        raw[188] = 0x01 << 2;  // temperature code 0x0128 = 296
        raw[190] = 0x28 << 2;
    }
    return raw;
}

std::vector<unsigned char> Nv12Frame(int width, int height) {
    std::vector<unsigned char> nv12(static_cast<std::size_t>(width) * (3 * height / 2));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) nv12[y * width + x] = static_cast<unsigned char>((x / 4 + y / 3) & 0xff);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x)
            nv12[(height + y) * width + x] = static_cast<unsigned char>(x % 2 ? 96 + y % 64 : 160 - x % 64);
    return nv12;
}

}  // namespace zebtest

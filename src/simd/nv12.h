// NV12 (full-resolution luma plane, then a half-resolution plane of
// interleaved U, V bytes) to 8-bit BGR, equal to
// cv::cvtColor(COLOR_YUV2BGR_NV12): BT.601 limited range in 20-bit fixed
// point, rounded by adding half before the shift, saturated to 0..255.
#pragma once

#include <cstdint>

#include "simd/dispatch.h"

namespace zebapi {
namespace detail {

struct Nv12Coefficients {
    static constexpr int kShift = 20;
    static constexpr int kRound = 1 << (kShift - 1);
    static constexpr int kY = 1220542;     // 1.164 * 2^20, applied to max(Y - 16, 0)
    static constexpr int kUtoB = 2116026;  // 2.018
    static constexpr int kUtoG = -409993;  // -0.391
    static constexpr int kVtoG = -852492;  // -0.813
    static constexpr int kVtoR = 1673527;  // 1.596
};

inline std::uint8_t SaturateToByte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The chroma terms shared by the 2 x 2 luma samples of one U, V pair.
struct ChromaTerms {
    int r, g, b;
};

inline ChromaTerms Nv12Chroma(std::uint8_t u, std::uint8_t v) {
    using C = Nv12Coefficients;
    const int uu = static_cast<int>(u) - 128;
    const int vv = static_cast<int>(v) - 128;
    return {C::kRound + C::kVtoR * vv, C::kRound + C::kVtoG * vv + C::kUtoG * uu, C::kRound + C::kUtoB * uu};
}

// One pixel: bgr[0] = blue, bgr[1] = green, bgr[2] = red.
inline void Nv12PixelToBgr(std::uint8_t y, ChromaTerms c, std::uint8_t* bgr) {
    using C = Nv12Coefficients;
    const int yy = (y > 16 ? static_cast<int>(y) - 16 : 0) * C::kY;
    bgr[0] = SaturateToByte((yy + c.b) >> C::kShift);
    bgr[1] = SaturateToByte((yy + c.g) >> C::kShift);
    bgr[2] = SaturateToByte((yy + c.r) >> C::kShift);
}

// Converts a width x height NV12 frame (rows of width bytes: height luma rows
// then height / 2 chroma rows) into width x height x 3 BGR bytes. Width and
// height must be even and positive (as OpenCV requires); otherwise nothing is
// written. The baseline path calls cv::cvtColor itself.
void Nv12ToBgr(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr,
               KernelPath path = ActivePath());

// Scalar reference, pixel by pixel.
void Nv12ToBgrReference(const std::uint8_t* nv12, int width, int height, std::uint8_t* bgr);

// AVX2 rows (nv12_avx2.cpp): converts luma rows y0 .. y1 - 1 (y0 even) of an
// even-sized frame with width >= 16.
void Nv12ToBgrRowsAvx2(const std::uint8_t* nv12, int width, int height, int y0, int y1, std::uint8_t* bgr);
// One pair of luma rows (0 and 1 of a pair starting at an even row) with
// their chroma row, into two BGR rows; even width >= 16.
void Nv12ToBgrRowPairAvx2(const std::uint8_t* luma0, const std::uint8_t* luma1, const std::uint8_t* uv,
                          int width, std::uint8_t* out0, std::uint8_t* out1);

}  // namespace detail
}  // namespace zebapi

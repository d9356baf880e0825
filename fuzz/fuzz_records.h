// A calibration record as a host may pass it, decoded from fuzzer input:
// any lens values (NaN, infinities, zero focal lengths, any width and
// height), any offsets, wiggling and adjustment counts inside and outside
// 0..256 with a few table entries set, any FPPN, rotation and translation.
// Some fields are usually plausible (a depth pinhole, the identity
// rotation), so that the maths behind them is reached.
#pragma once

#include <cstdint>

#include "fuzz_input.h"
#include "zebreconstruction/reconstruction.h"

namespace zebfuzz {

inline void FuzzLens(zebapi::Intrinsics& lens, FuzzInput& in) {
    float* fields[] = {&lens.aux0, &lens.aux1, &lens.k1, &lens.k2, &lens.p1, &lens.p2,
                       &lens.k3,   &lens.fx,   &lens.fy, &lens.cx, &lens.cy};
    for (float* f : fields) *f = in.Float();
    lens.width = in.Pick(2) ? in.Dim() : (in.Bool() ? 320 : 640);
    lens.height = in.Dim();
}

inline void FuzzTable(float* table, int n, FuzzInput& in) {
    // A few values from the input, spread over the table, the rest 0.
    const int k = in.Pick(8);
    for (int i = 0; i < k; ++i) table[in.Int<std::uint8_t>() % n] = in.Float();
}

inline zebapi::CameraCalibrationParam FuzzRecord(FuzzInput& in) {
    zebapi::CameraCalibrationParam c;
    c.header0 = in.Int<std::int32_t>();
    FuzzLens(c.depthIntrinsics, in);
    if (in.Bool()) {  // usually a plausible depth lens, so that the maths is reached
        c.depthIntrinsics.fx = c.depthIntrinsics.fy = 500.0f;
        c.depthIntrinsics.cx = 320.0f;
        c.depthIntrinsics.cy = 240.0f;
    }
    FuzzLens(c.colorIntrinsics, in);
    c.offset1 = in.Float();
    c.offset2 = in.Float();
    c.wigglingCount1 = in.Count();
    FuzzTable(c.wigglingTable1, zebapi::kWigglingTableSize, in);
    c.wigglingCount2 = in.Count();
    FuzzTable(c.wigglingTable2, zebapi::kWigglingTableSize, in);
    for (float& v : c.fppn1) v = in.Pick(4) ? 0.0f : in.Float();
    for (float& v : c.fppn2) v = in.Pick(4) ? 0.0f : in.Float();
    for (float& v : c.rotation) v = in.Float();
    if (in.Bool()) {
        for (int i = 0; i < 9; ++i) c.rotation[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }
    for (float& v : c.translation) v = in.Float();
    c.extrinsicAdjustCount = in.Count();
    for (int i = 0; i < 3; ++i) c.extrinsicAdjust[i] = in.Pick(2) ? 0.0f : in.Float();
    return c;
}

}  // namespace zebfuzz

// The Aligner on small depth images of known geometry: what each option
// stores, the nearest surface winning over a farther one, pixel-centre
// rounding, hole filling only within a surface, and the sizes, missing
// tables and null buffers a host may hand it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/align.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::AlignOptions;
using zebapi::Aligner;

constexpr int kW = 640, kH = 480;
constexpr std::size_t kColorPixels = static_cast<std::size_t>(Aligner::kColorWidth) * Aligner::kColorHeight;

// The dual-frequency test camera with an undistorted colour lens, no rotation
// and the colour camera shifted by `t` (mm): a point (x, y, z) of the depth
// camera lands at fx (x + tx) / (z + tz) + cx in the colour image.
zebtest::CalibrationPair ShiftedCamera(float tx, float ty, float tz) {
    zebtest::CalibrationPair c = zebtest::DualFreqCalibration();
    for (zebapi::CameraCalibrationParam* p : {&c.binned, &c.full}) {
        zebapi::Intrinsics& color = p->colorIntrinsics;
        color.k1 = color.k2 = color.p1 = color.p2 = color.k3 = 0.0f;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int k = 0; k < 9; ++k) p->rotation[k] = identity[k];
        p->translation[0] = tx;
        p->translation[1] = ty;
        p->translation[2] = tz;
        p->extrinsicAdjustCount = 0;
    }
    return c;
}

struct Camera {
    zebtest::ImplPtr impl = zebtest::NewImpl();
    zebtest::CalibrationPair calib;
    explicit Camera(const zebtest::CalibrationPair& c) : calib(c) {
        impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        impl->Init(calib.binned, calib.full);
    }
    // Where the depth camera's pixel (c, r) at depth z lands in the colour image.
    void Project(int c, int r, float z, double& u, double& v) const {
        const zebapi::Intrinsics& d = calib.full.depthIntrinsics;
        const zebapi::Intrinsics& col = calib.full.colorIntrinsics;
        const double x = (c - d.cx) / d.fx * z, y = (r - d.cy) / d.fy * z;
        const double zc = z + calib.full.translation[2];
        u = col.fx * (x + calib.full.translation[0]) / zc + col.cx;
        v = col.fy * (y + calib.full.translation[1]) / zc + col.cy;
    }
};

std::vector<unsigned short> Flat(unsigned short d) {
    return std::vector<unsigned short>(static_cast<std::size_t>(kW) * kH, d);
}

std::vector<unsigned short> Align(const Aligner& a, const std::vector<unsigned short>& depth,
                                  const AlignOptions& o = AlignOptions(), int w = kW, int h = kH) {
    std::vector<unsigned short> out(kColorPixels, 7);
    a.DepthToColor(depth.data(), w, h, out.data(), o);
    return out;
}

// A wall square to both cameras: the colour camera sees it tz further away;
// the depth camera's own value is the wall's depth; the raw frame's grid of an
// undistorted lens is the undistorted grid.
TEST(Aligner, StoresTheChosenCamerasDepth) {
    struct Case {
        bool depthCameraValue;
        bool raw;
        int expectedOffset;  // from the wall's 2000 mm
    };
    struct Shift {
        float tz;
        std::vector<Case> cases;
    };
    const Shift shifts[] = {{0, {{false, false, 0}}},
                            {50, {{false, false, 50}, {true, false, 0}, {false, true, 50}}},
                            {-30, {{false, false, -30}, {true, true, 0}}}};
    for (const Shift& shift : shifts) {
        Camera cam(ShiftedCamera(-25.0f, 0.0f, shift.tz));
        const Aligner aligner(*cam.impl);
        for (const Case& c : shift.cases) {
            AlignOptions o;
            o.depthCameraValue = c.depthCameraValue;
            o.rawColorGrid = c.raw;
            const std::vector<unsigned short> out = Align(aligner, Flat(2000), o);
            std::size_t covered = 0, wrong = 0;
            for (unsigned short v : out) {
                if (v == 0) continue;
                ++covered;
                if (v != 2000 + c.expectedOffset) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << "tz " << shift.tz << " depth value " << c.depthCameraValue;
            EXPECT_GT(covered, kColorPixels / 2) << "tz " << shift.tz;
        }
    }
}

// A near square patch over a far wall, with the colour camera beside the
// depth camera: every colour pixel inside the patch's projection shows the
// patch, wherever raster order puts the wall's pixels; and no pixel shows a
// depth between the two surfaces.
TEST(Aligner, NearerSurfaceWinsAndNoFillAcrossTheStep) {
    Camera cam(ShiftedCamera(-60.0f, 15.0f, 0.0f));
    const Aligner aligner(*cam.impl);
    std::vector<unsigned short> depth = Flat(3000);
    const int c0 = 300, c1 = 340, r0 = 200, r1 = 240;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) depth[static_cast<std::size_t>(r) * kW + c] = 1000;
    }
    // A one-pixel gap on the step itself must stay a gap.
    depth[static_cast<std::size_t>(220) * kW + c1 + 1] = 0;
    const std::vector<unsigned short> out = Align(aligner, depth);
    double u0, v0, u1, v1;
    cam.Project(c0, r0, 1000, u0, v0);
    cam.Project(c1, r1, 1000, u1, v1);
    std::size_t inside = 0, far = 0, between = 0;
    for (int v = static_cast<int>(std::ceil(v0)); v <= static_cast<int>(v1); ++v) {
        for (int u = static_cast<int>(std::ceil(u0)); u <= static_cast<int>(u1); ++u) {
            const unsigned short d = out[static_cast<std::size_t>(v) * Aligner::kColorWidth + u];
            ++inside;
            if (d > 1100) ++far;
        }
    }
    for (unsigned short d : out) {
        if (d > 1100 && d < 2900) ++between;
    }
    EXPECT_GT(inside, 10000u);
    EXPECT_EQ(far, 0u);
    EXPECT_EQ(between, 0u);
}

// The covered cells of a small patch are centred on the patch's projection
// (pixel centres at integer coordinates), not half a pixel off as truncation
// would put them; single missing pixels inside a surface are covered.
TEST(Aligner, RoundsToPixelCentresAndFillsHolesWithinASurface) {
    Camera cam(ShiftedCamera(-25.0f, 0.0f, 0.0f));
    const Aligner aligner(*cam.impl);
    std::vector<unsigned short> depth = Flat(0);
    const int c0 = 200, c1 = 220, r0 = 100, r1 = 120;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) depth[static_cast<std::size_t>(r) * kW + c] = 1500;
    }
    depth[static_cast<std::size_t>(110) * kW + 210] = 0;
    depth[static_cast<std::size_t>(105) * kW + 204] = 0;
    const std::vector<unsigned short> out = Align(aligner, depth);
    double su = 0, sv = 0;
    std::size_t n = 0;
    for (int v = 0; v < Aligner::kColorHeight; ++v) {
        for (int u = 0; u < Aligner::kColorWidth; ++u) {
            if (out[static_cast<std::size_t>(v) * Aligner::kColorWidth + u] == 0) continue;
            su += u;
            sv += v;
            ++n;
        }
    }
    ASSERT_GT(n, 0u);
    double uc, vc;
    cam.Project((c0 + c1) / 2, (r0 + r1) / 2, 1500, uc, vc);
    EXPECT_NEAR(su / n, uc, 0.2);
    EXPECT_NEAR(sv / n, vc, 0.2);
    for (int r : {105, 110}) {
        const int c = r == 110 ? 210 : 204;
        double u, v;
        cam.Project(c, r, 1500, u, v);
        const std::size_t at = static_cast<std::size_t>(std::lround(v)) * Aligner::kColorWidth +
                               static_cast<std::size_t>(std::lround(u));
        EXPECT_EQ(out[at], 1500) << "hole at row " << r;
    }
}

// Sizes the ray maps do not fit, null buffers and missing tables: zeros, and
// never a read or write outside the buffers (the ASan stage checks).
TEST(Aligner, RefusesWhatItCannotAlign) {
    Camera cam(zebtest::DualFreqCalibration());
    const Aligner aligner(*cam.impl);
    const std::vector<unsigned short> depth = Flat(2000);
    struct Size {
        int w, h;
        bool aligns;
    };
    for (const Size s : {Size{640, 480, true}, Size{320, 240, true}, Size{0, 0, false},
                         Size{-640, 480, false}, Size{641, 480, false}, Size{320, 480, false},
                         Size{160, 120, false}}) {
        std::vector<unsigned short> out(kColorPixels, 7);
        aligner.DepthToColor(depth.data(), s.w, s.h, out.data());
        std::size_t nonzero = 0;
        for (unsigned short v : out) nonzero += v != 0;
        EXPECT_EQ(nonzero > 0, s.aligns) << s.w << " x " << s.h;

        const std::size_t n = s.w > 0 && s.h > 0 ? static_cast<std::size_t>(s.w) * s.h : 0;
        std::vector<unsigned char> colour(kColorPixels * 3, 200), bgr(3 * n, 7), visible(n, 7);
        aligner.ColorToDepth(depth.data(), s.w, s.h, colour.data(), zebapi::COLOR_LAYOUT_BGR,
                             n ? bgr.data() : nullptr, n ? visible.data() : nullptr);
        std::size_t seen = 0;
        for (unsigned char v : visible) seen += v;
        EXPECT_EQ(seen > 0, s.aligns) << s.w << " x " << s.h;
        for (std::size_t i = 0; i < n; ++i) {
            if (visible[i]) {
                EXPECT_EQ(bgr[3 * i], 200);
            } else {
                EXPECT_EQ(bgr[3 * i] | bgr[3 * i + 1] | bgr[3 * i + 2], 0);
            }
        }
    }
    std::vector<unsigned short> out(kColorPixels, 7);
    aligner.DepthToColor(nullptr, kW, kH, out.data());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(kColorPixels));
    aligner.DepthToColor(depth.data(), kW, kH, nullptr);
    std::vector<unsigned char> bgr(3 * kW * kH, 7), visible(kW * kH, 7);
    aligner.ColorToDepth(depth.data(), kW, kH, nullptr, zebapi::COLOR_LAYOUT_NV12, bgr.data(),
                         visible.data());
    EXPECT_EQ(std::count(visible.begin(), visible.end(), 0), kW * kH);
    std::vector<unsigned char> colour(kColorPixels * 3, 200);
    aligner.ColorToDepth(depth.data(), kW, kH, colour.data(), static_cast<zebapi::ColorLayout>(7),
                         bgr.data(), visible.data());
    EXPECT_EQ(std::count(visible.begin(), visible.end(), 0), kW * kH);

    // Before Init there are no ray maps; the copy does not follow Release.
    zebtest::ImplPtr bare = zebtest::NewImpl();
    const Aligner none(*bare);
    EXPECT_FALSE(none.Ready());
    none.DepthToColor(depth.data(), kW, kH, out.data());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(kColorPixels));
    const std::vector<unsigned short> before = Align(aligner, depth);
    cam.impl->Release();
    EXPECT_TRUE(aligner.Ready());
    EXPECT_EQ(Align(aligner, depth), before);
}

}  // namespace

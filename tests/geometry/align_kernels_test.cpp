// The alignment's kernels on every kernel path against their scalar
// references, value for value: the projection of the depth pixels, the
// footprint cover, the occlusion grid and the visibility test, on smooth
// surfaces, depth steps, random depth (every footprint shape and many
// edges), footprints cut by the grid's borders, coarse grids, binned frames
// and the raw colour grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "geometry/align_samples.h"
#include "geometry/align_splat.h"
#include "geometry/align_visibility.h"
#include "geometry/extrinsics.h"
#include "simd/dispatch.h"
#include "support/calibration_fixtures.h"
#include "support/guarded_bytes.h"
#include "support/path_tests.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using namespace zebapi::detail;

// Holds the fast alignment kernels to plain reference versions, demanding equal output on the
// baseline and AVX2 paths. Depth makes a synthetic image, and the shared TestGeometry supplies the
// rays and the colour lens that project it onto the colour grid. Two tests feed the projected
// samples to the footprint and visibility kernels; the third checks the projection itself. The
// reference is computed once per configuration and each path is compared with it. A path the
// machine lacks is skipped, so a pass there says nothing about it.
constexpr int kW = 640, kH = 480;

struct Geometry {
    AlignRays rays;
    LensParams lens;
    explicit Geometry(zebapi::ReconstructionImpl& impl) {
        float R[9];
        // Fills R and the translation in rays.T, so it has to run before the loop below reads R.
        ResolveExtrinsics(impl.m_calib, R, rays.T);
        rays.mapWidth = kW;
        rays.mapHeight = kH;
        const std::size_t n = static_cast<std::size_t>(kW) * kH;
        rays.x.resize(n);
        rays.y.resize(n);
        rays.z.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const float rx = impl.m_rayMapX[k], ry = impl.m_rayMapY[k];
            // R in row-major order times the ray (rx, ry, 1). The third component is 1, so the
            // last column is added unscaled; an identity R would give back (rx, ry, 1).
            rays.x[k] = R[0] * rx + R[1] * ry + R[2];
            rays.y[k] = R[3] * rx + R[4] * ry + R[5];
            rays.z[k] = R[6] * rx + R[7] * ry + R[8];
        }
        lens = ColorLensOf(impl.m_calib);
    }
};

// The geometry of the dual-frequency test camera, built once.
const Geometry& TestGeometry() {
    // Built on the first call and then shared by all tests. The instance itself ends with the
    // lambda, which is why Geometry fills ray tables of its own.
    static const Geometry geometry = [] {
        zebtest::ImplPtr impl = zebtest::NewImpl();
        const zebtest::CalibrationPair calib = zebtest::DualFreqCalibration();
        // Must come before Init: SetType installs default calibrations, so in the opposite order
        // it would replace the test camera's.
        impl->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        impl->Init(calib.binned, calib.full);
        return Geometry(*impl);
    }();
    return geometry;
}

// The kind picks both the pattern and the seed. The output of std::mt19937 is fixed by the
// standard, so the same arguments give the same image on each run and a failing cell can be
// reproduced.
std::vector<unsigned short> Depth(int kind, int w, int h) {
    std::vector<unsigned short> d(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(11 + kind);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            unsigned short v = 0;
            switch (kind) {
                case 0:  // slanted wall with a near block
                    // At 640 x 480 the block covers rows 161 to 239 and columns 161 to 319 with
                    // depths 861 to 939, while the wall rises from 1500 to 3417. At row 200 the
                    // depth jumps from 900 to 2460 at the block's right edge.
                    v = static_cast<unsigned short>((r > h / 3 && r < h / 2 && c > w / 4 && c < w / 2)
                                                        ? 700 + r : 1500 + 3 * c);
                    break;
                case 1:  // random depth, holes included
                    v = static_cast<unsigned short>(rng() % 7000);
                    break;
                default:  // near everything: footprints reach far past the borders
                    // Yields 200, 240 or 280.
                    v = static_cast<unsigned short>(200 + (rng() % 3) * 40);
                    break;
            }
            d[static_cast<std::size_t>(r) * w + c] = v;
        }
    }
    return d;
}

class AlignKernelPaths : public zebtest::PathTest {};

TEST_P(AlignKernelPaths, FootprintCoverEqualsTheReference) {
    const Geometry& g = TestGeometry();
    const StepTolerance tol{0.05f, 30.0f};
    struct Case {
        int kind;
        int binning;
        bool raw;
        int scale;
    };
    const Case cases[] = {{0, 1, false, 1}, {1, 1, false, 1}, {2, 1, false, 1}, {0, 1, true, 1},
                          {1, 2, false, 1}, {0, 1, false, 2}, {1, 1, true, 3}};
    bool lastCellCovered = false;
    for (const Case& c : cases) {
        const AlignFrame frame{kW / c.binning, kH / c.binning, c.binning};
        const std::vector<unsigned short> depth = Depth(c.kind, frame.width, frame.height);
        AlignTarget target;
        target.width = 1920;
        target.height = 1080;
        target.distort = c.raw;
        target.lens = g.lens;
        AlignSamples samples;
        ProjectSamplesReference(depth.data(), frame, g.rays, target, false, tol, samples);
        const NominalPitch pitch = NominalPitchOf(frame, g.rays, target);
        const int w = (1920 + c.scale - 1) / c.scale, h = (1080 + c.scale - 1) / c.scale;
        // A row stride wider than the grid, filled with a marker that must survive.
        const std::size_t stride = static_cast<std::size_t>(w) + 5;
        std::vector<std::uint16_t> reference(stride * h, 4321);
        SplatFootprintsReference(samples, pitch, c.scale, tol, reference.data(), w, h, stride);
        std::size_t covered = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) covered += reference[y * stride + x] != 0;
            EXPECT_EQ(reference[y * stride + w + 4], 4321);
        }
        EXPECT_GT(covered, static_cast<std::size_t>(w) * h / 4) << "case kind " << c.kind;
        std::vector<std::uint16_t> fast(stride * h, 4321);
        SplatFootprints(samples, pitch, c.scale, tol, fast.data(), w, h, stride, Path());
        EXPECT_EQ(fast, reference) << "kind " << c.kind << " binning " << c.binning << " raw "
                                   << c.raw << " scale " << c.scale;
        // A grid narrower than the projections, without padding and ending
        // where its buffer ends, so that footprints are cut at its right
        // edge down to the last row: a block of cells that passed a row's
        // end would read and write past the last cell.
        const int narrow = w - w / 16;
        std::vector<std::uint16_t> cut(static_cast<std::size_t>(narrow) * h);
        SplatFootprintsReference(samples, pitch, c.scale, tol, cut.data(), narrow, h, static_cast<std::size_t>(narrow));
        lastCellCovered = lastCellCovered || cut.back() != 0;
        zebtest::GuardedBytes guarded(cut.size() * sizeof(std::uint16_t));
        auto* tight = reinterpret_cast<std::uint16_t*>(guarded.data());
        SplatFootprints(samples, pitch, c.scale, tol, tight, narrow, h, static_cast<std::size_t>(narrow), Path());
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), tight)) << "kind " << c.kind << " cut at the right edge";
    }
    EXPECT_TRUE(lastCellCovered) << "no case reaches the grid's last cell";
}

// The occlusion grid, its front grid and the visibility test of colour onto
// depth against their references: random depth (occlusions everywhere), a
// scene-like image, depth pixels with no depth of their own, both colour
// layouts, a range that starts and ends off the vector steps.
TEST_P(AlignKernelPaths, OcclusionGridAndVisibilityEqualTheReference) {
    const Geometry& g = TestGeometry();
    const StepTolerance tol{0.05f, 30.0f};
    for (int kind : {0, 1}) {
        for (bool raw : {false, true}) {
            const AlignFrame frame{kW, kH, 1};
            std::vector<unsigned short> depth = Depth(kind, kW, kH);
            for (std::size_t i = 0; i < depth.size(); i += 37) depth[i] = 0;  // filled from neighbours
            AlignTarget target;
            target.width = 1920;
            target.height = 1080;
            target.lens = g.lens;
            AlignSamples samples;
            ProjectSamplesReference(depth.data(), frame, g.rays, target, false, tol, samples);
            const int scale = 4, cw = 1920 / scale + 1, ch = 1080 / scale + 1;
            std::vector<std::uint16_t> nearest(static_cast<std::size_t>(cw) * ch + 1, 0);
            SplatNearestReference(samples, scale, nearest.data(), cw, ch);
            std::vector<std::uint16_t> grid(nearest.size(), 77);
            grid.back() = 0;
            SplatNearest(samples, scale, grid.data(), cw, ch, Path());
            EXPECT_EQ(grid, nearest) << "kind " << kind;
            // A sample count off the vector steps: the first 637 x 479 samples.
            AlignSamples part = samples;
            part.width = 637;
            part.height = 479;
            SplatNearestReference(part, scale, nearest.data(), cw, ch);
            SplatNearest(part, scale, grid.data(), cw, ch, Path());
            EXPECT_EQ(grid, nearest) << "kind " << kind << ", 637 x 479 samples";
            SplatNearestReference(samples, scale, nearest.data(), cw, ch);
            std::vector<std::uint16_t> front(nearest.size(), 0), fastFront(nearest.size(), 5);
            FrontOfFourReference(nearest.data(), cw, ch, front.data());
            FrontOfFour(nearest.data(), cw, ch, fastFront.data());
            fastFront.back() = 0;
            EXPECT_EQ(fastFront, front) << "kind " << kind;
            const VisibilityInputs in{&samples, depth.data(), front.data(), cw, ch,
                                      1.0f / scale, 1920, 1080, g.lens, 1.0f / g.lens.fx,
                                      1.0f / g.lens.fy, tol, raw};
            const std::size_t begin = 5, end = depth.size() - 3;  // off the vector steps
            std::vector<std::uint8_t> visible(end);
            std::vector<std::uint32_t> source(end);
            VisibilityReference(in, begin, end, visible.data(), source.data());
            std::size_t seen = 0, hidden = 0;
            for (std::size_t i = begin; i < end; ++i) {
                seen += visible[i];
                hidden += !visible[i] && depth[i] >= 10 && samples.value[i] != 0.0f;
            }
            EXPECT_GT(seen, end / 20);  // random depth hides most of itself
            EXPECT_GT(hidden, 100u);
            std::vector<std::uint8_t> v(end, 9);
            std::vector<std::uint32_t> src(end, 9);
            Visibility(in, begin, end, v.data(), src.data(), Path());
            for (std::size_t i = 0; i < begin; ++i) {  // before the range: untouched
                visible[i] = 9;
                source[i] = 9;
            }
            EXPECT_EQ(v, visible) << "kind " << kind << " raw " << raw;
            EXPECT_EQ(src, source) << "kind " << kind << " raw " << raw;
        }
    }
}

// The projection of the depth pixels against its reference: holes filled or
// not, both stored values, both grids, binned frames.
TEST_P(AlignKernelPaths, SamplesEqualTheReference) {
    const Geometry& g = TestGeometry();
    const StepTolerance tol{0.05f, 30.0f};
    for (int kind : {0, 1, 2}) {
        for (int binning : {1, 2}) {
            for (bool raw : {false, true}) {
                const AlignFrame frame{kW / binning, kH / binning, binning};
                std::vector<unsigned short> depth = Depth(kind, frame.width, frame.height);
                for (std::size_t i = 5; i < depth.size(); i += 29) depth[i] = 0;
                AlignTarget target;
                target.width = 1920;
                target.height = 1080;
                target.distort = raw;
                target.lens = g.lens;
                for (bool depthValue : {false, true}) {
                    AlignSamples reference, fast;
                    ProjectSamplesReference(depth.data(), frame, g.rays, target, depthValue, tol,
                                            reference);
                    fast.u.assign(reference.u.size(), 7.0f);  // stale values must go
                    ProjectSamples(depth.data(), frame, g.rays, target, depthValue, tol, fast,
                                   Path());
                    EXPECT_EQ(fast.u, reference.u) << kind << binning << raw << depthValue;
                    EXPECT_EQ(fast.v, reference.v) << kind << binning << raw << depthValue;
                    EXPECT_EQ(fast.value, reference.value) << kind << binning << raw;
                }
            }
        }
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(AlignKernelPaths);

}  // namespace

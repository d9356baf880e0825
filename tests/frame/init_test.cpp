// Init: frequency blocks, offsets, wiggling, binning, FPPN, cosine and colour
// ray maps, re-initialisation and the released state after a failure.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "frame/param_lock.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

// Array allocations of this test program fail on demand: when armed with n,
// the n-th following new[] throws std::bad_alloc.
namespace {
std::atomic<int> g_failNthArrayNew{0};
std::atomic<int> g_arrayNewCount{0};
}  // namespace

void* operator new[](std::size_t size) {
    g_arrayNewCount.fetch_add(1);
    const int armed = g_failNthArrayNew.load();
    if (armed > 0 && g_failNthArrayNew.fetch_sub(1) == 1) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zebapi::CameraCalibrationParam;
using zebapi::ReconstructionImpl;

constexpr int kColorPixels = 1920 * 1080;

zebtest::ImplPtr MakeImpl(int device, int stream) {
    auto impl = zebtest::NewImpl();
    impl->m_deviceType = static_cast<zebapi::DeviceType>(device);
    impl->m_streamType = static_cast<zebapi::StreamType>(stream);
    return impl;
}

bool LockIsFree() {
    std::unique_lock<std::mutex> lock(zebapi::detail::ParamMutex(), std::try_to_lock);
    return lock.owns_lock();
}

void ExpectReleased(const ReconstructionImpl& impl) {
    EXPECT_FALSE(impl.m_initialized);
    EXPECT_EQ(impl.m_rayMapX, nullptr);
    EXPECT_EQ(impl.m_rayMapY, nullptr);
    EXPECT_EQ(impl.m_colorRayMapX, nullptr);
    EXPECT_EQ(impl.m_colorRayMapY, nullptr);
    EXPECT_EQ(impl.m_fppnMap1, nullptr);
    EXPECT_EQ(impl.m_fppnMap2, nullptr);
    EXPECT_EQ(impl.m_rayCosMap, nullptr);
    EXPECT_EQ(impl.m_freq1.freqHz, 0);
    EXPECT_EQ(impl.m_freq2.freqHz, 0);
}

struct StreamCase {
    int stream;
    int freq1, freq2, range1, range2;
};

class FrequencyBlocks : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrequencyBlocks, FollowTheStream) {
    const StreamCase& p = GetParam();
    auto impl = MakeImpl(0, p.stream);
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    EXPECT_EQ(impl->Init(cal.binned, cal.full), 0);
    EXPECT_TRUE(impl->m_initialized);
    EXPECT_EQ(impl->m_freq1.freqHz, p.freq1);
    EXPECT_EQ(impl->m_freq2.freqHz, p.freq2);
    EXPECT_EQ(impl->m_freq1.rangeMm, p.range1);
    EXPECT_EQ(impl->m_freq2.rangeMm, p.range2);
    // mm per radian: (1.5e11 / 2pi) / f, rounded to float.
    EXPECT_EQ(impl->m_freq1.phaseToMm, static_cast<float>(23873241468.266193 / p.freq1));
    EXPECT_EQ(impl->m_freq2.phaseToMm, static_cast<float>(23873241468.266193 / p.freq2));
    EXPECT_TRUE(LockIsFree());
}

INSTANTIATE_TEST_SUITE_P(Streams, FrequencyBlocks,
                         ::testing::Values(StreamCase{0, 80000000, 100000000, 1875, 1500},
                                           StreamCase{3, 80000000, 100000000, 1875, 1500},
                                           StreamCase{5, 40000000, 40000000, 3750, 3750}));

struct OffsetCase {
    float offset1, offset2;
    float expected1, expected2;
};

class Offsets : public ::testing::TestWithParam<OffsetCase> {};

// Frequency 1 takes magnitudes below 100 as metres; frequency 2 never.
TEST_P(Offsets, MetreRuleAppliesToFrequencyOneOnly) {
    const OffsetCase& p = GetParam();
    auto impl = MakeImpl(0, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    cal.full.offset1 = p.offset1;
    cal.full.offset2 = p.offset2;
    cal.binned.offset1 = 777.0f;  // only the full record is active after Init
    impl->Init(cal.binned, cal.full);
    EXPECT_EQ(impl->m_freq1.offsetMm, p.expected1);
    EXPECT_EQ(impl->m_freq2.offsetMm, p.expected2);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Offsets,
    ::testing::Values(OffsetCase{0.3f, 0.3f, 0.3f * 1000.0f, 0.3f},
                      OffsetCase{-303.0f, -434.0f, -303.0f, -434.0f},
                      OffsetCase{0.0f, 0.0f, 0.0f, 0.0f},
                      OffsetCase{-0.25f, 50.0f, -250.0f, 50.0f},
                      OffsetCase{99.5f, 99.5f, 99500.0f, 99.5f},
                      OffsetCase{100.0f, 100.0f, 100.0f, 100.0f},
                      OffsetCase{-100.0f, -1.0f, -100.0f, -1.0f}));

struct WigglingCase {
    int count;           // count in the record
    int expectedCount;   // count in the frequency block
    float expectedScale;
};

class Wiggling : public ::testing::TestWithParam<WigglingCase> {};

// Counts are clamped to the 256-entry tables; more than 20 entries means
// 50 mm steps, otherwise 100 mm steps; entries past the count are 0.
TEST_P(Wiggling, CountScaleAndCopiedEntries) {
    const WigglingCase& p = GetParam();
    auto impl = MakeImpl(0, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    for (int k = 0; k < zebapi::kWigglingTableSize; ++k) {
        cal.full.wigglingTable1[k] = 1.0f + k;
        cal.full.wigglingTable2[k] = -1.0f - k;
    }
    cal.full.wigglingCount1 = p.count;
    cal.full.wigglingCount2 = p.count;
    impl->Init(cal.binned, cal.full);
    for (const zebapi::FrequencyParam* f : {&impl->m_freq1, &impl->m_freq2}) {
        const float sign = f == &impl->m_freq1 ? 1.0f : -1.0f;
        EXPECT_EQ(f->wigglingCount, p.expectedCount);
        EXPECT_EQ(f->wigglingScale, p.expectedScale);
        for (int k = 0; k < zebapi::kWigglingTableSize; ++k) {
            const float expected = k < p.expectedCount ? sign * (1.0f + k) : 0.0f;
            ASSERT_EQ(f->wigglingTable[k], expected) << "entry " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, Wiggling,
                         ::testing::Values(WigglingCase{0, 0, 0.01f}, WigglingCase{1, 1, 0.01f},
                                           WigglingCase{20, 20, 0.01f},
                                           WigglingCase{21, 21, 0.02f},
                                           WigglingCase{39, 39, 0.02f},
                                           WigglingCase{256, 256, 0.02f},
                                           WigglingCase{257, 256, 0.02f},
                                           WigglingCase{100000, 256, 0.02f},
                                           WigglingCase{-5, 0, 0.01f}));

// A shorter table after a longer one leaves no stale entries behind.
TEST(Init, WigglingTableOfASecondInitHasNoStaleEntries) {
    auto impl = MakeImpl(0, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    impl->Init(cal.binned, cal.full);
    cal.full.wigglingCount1 = 5;
    impl->Init(cal.binned, cal.full);
    for (int k = 5; k < zebapi::kWigglingTableSize; ++k) ASSERT_EQ(impl->m_freq1.wigglingTable[k], 0.0f);
}

struct BinningCase {
    int depthWidth;
    int expected;
};

class Binning : public ::testing::TestWithParam<BinningCase> {};

TEST_P(Binning, FollowsTheDepthLensWidthOfTheFullRecord) {
    const BinningCase& p = GetParam();
    auto impl = MakeImpl(0, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    cal.full.depthIntrinsics.width = p.depthWidth;
    cal.binned.depthIntrinsics.width = 320;
    impl->m_binning = 7;
    impl->Init(cal.binned, cal.full);
    EXPECT_EQ(impl->m_binning, p.expected);
}

INSTANTIATE_TEST_SUITE_P(Widths, Binning,
                         ::testing::Values(BinningCase{320, 2}, BinningCase{640, 1},
                                           BinningCase{0, 1}, BinningCase{321, 1},
                                           BinningCase{-320, 1}));

// Init copies full into m_calibFull and m_calib and binned into m_calibBinned.
TEST(Init, InstallsBothRecords) {
    auto impl = MakeImpl(0, 0);
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    impl->Init(cal.binned, cal.full);
    EXPECT_EQ(impl->m_calibFull.depthIntrinsics.fx, cal.full.depthIntrinsics.fx);
    EXPECT_EQ(impl->m_calib.depthIntrinsics.fx, cal.full.depthIntrinsics.fx);
    EXPECT_EQ(impl->m_calibBinned.depthIntrinsics.fx, cal.binned.depthIntrinsics.fx);
    EXPECT_EQ(impl->m_calib.label, cal.full.label);
    EXPECT_EQ(impl->m_calibBinned.spareTable[1], cal.binned.spareTable[1]);
}

struct FppnCase {
    const char* name;
    float c[6];
};

class FppnMaps : public ::testing::TestWithParam<FppnCase> {};

// 100 x the polynomial at (0.01 col, 0.01 row), independent of the binning.
TEST_P(FppnMaps, HoldTheScaledPolynomial) {
    const FppnCase& p = GetParam();
    for (int stream : {0, 5}) {
        auto impl = MakeImpl(0, stream);
        zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
        cal.full.depthIntrinsics.width = 320;  // binning 2 must not change the coordinates
        std::memcpy(cal.full.fppn1, p.c, sizeof p.c);
        for (int k = 0; k < 6; ++k) cal.full.fppn2[k] = -2.0f * p.c[k];
        impl->Init(cal.binned, cal.full);
        const int w = stream == 5 ? 320 : 640;
        const int h = stream == 5 ? 240 : 480;
        for (int i = 0; i < w * h; ++i) {
            const double x = 0.01 * (i % w);
            const double y = 0.01 * (i / w);
            const double poly = p.c[0] + p.c[1] * x + p.c[2] * y + p.c[3] * x * x +
                                p.c[4] * x * y + p.c[5] * y * y;
            const double tol = 1e-5 * (1.0 + std::fabs(100.0 * poly)) + 2e-5;
            ASSERT_NEAR(impl->m_fppnMap1[i], 100.0 * poly, tol) << i;
            ASSERT_NEAR(impl->m_fppnMap2[i], -200.0 * poly, 2.0 * tol) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Polynomials, FppnMaps,
    ::testing::Values(FppnCase{"constant", {1, 0, 0, 0, 0, 0}},
                      FppnCase{"column", {0, 1, 0, 0, 0, 0}},
                      FppnCase{"row", {0, 0, 1, 0, 0, 0}},
                      FppnCase{"squares", {0, 0, 0, 1, 0, 1}},
                      FppnCase{"cross", {0, 0, 0, 0, 1, 0}},
                      FppnCase{"fixture", {0.031f, -0.0042f, 0.0061f, 0.00078f, -0.00051f, 0.00069f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact cases: c0 = 1 gives 100 everywhere, c1 = 1 gives the column.
TEST(Init, FppnConstantAndColumnAreExact) {
    auto impl = MakeImpl(0, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    float constant[6] = {1, 0, 0, 0, 0, 0};
    float column[6] = {0, 1, 0, 0, 0, 0};
    std::memcpy(cal.full.fppn1, constant, sizeof constant);
    std::memcpy(cal.full.fppn2, column, sizeof column);
    impl->Init(cal.binned, cal.full);
    for (int i = 0; i < 640 * 480; ++i) {
        ASSERT_EQ(impl->m_fppnMap1[i], 100.0f);
        ASSERT_NEAR(impl->m_fppnMap2[i], static_cast<float>(i % 640), 1e-4f);
    }
}

// The plane part of the FPPN surface, where the order of the quadratic
// terms does not arise: x = 0.01f * column and y = 0.01f * row, the sum
// c0 + c1 x + c2 y taken left to right and scaled by 100, all in float.
TEST(Init, FppnPlaneIsEvaluatedInSinglePrecision) {
    const float c[6] = {0.031f, -0.0042f, 0.0061f, 0.0f, 0.0f, 0.0f};
    for (int stream : {0, 5}) {
        auto impl = MakeImpl(0, stream);
        zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
        std::memcpy(cal.full.fppn1, c, sizeof c);
        for (int k = 0; k < 6; ++k) cal.full.fppn2[k] = 3.0f * c[k];
        impl->Init(cal.binned, cal.full);
        const int w = stream == 5 ? 320 : 640;
        const int h = stream == 5 ? 240 : 480;
        for (int i = 0; i < w * h; ++i) {
            const float x = 0.01f * static_cast<float>(i % w);
            const float y = 0.01f * static_cast<float>(i / w);
            const float plane1 = c[0] + c[1] * x + c[2] * y;
            const float plane2 = 3.0f * c[0] + 3.0f * c[1] * x + 3.0f * c[2] * y;
            ASSERT_EQ(impl->m_fppnMap1[i], 100.0f * plane1) << stream << ": " << i;
            ASSERT_EQ(impl->m_fppnMap2[i], 100.0f * plane2) << stream << ": " << i;
        }
    }
}

// 1 / sqrt(x^2 + y^2 + 1) of the ray maps, element by element.
TEST(Init, CosineMapFollowsTheRayMaps) {
    for (int device : {0, 4}) {
        auto impl = MakeImpl(device, 0);
        const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
        impl->Init(cal.binned, cal.full);
        for (int i = 0; i < 640 * 480; ++i) {
            const double x = impl->m_rayMapX[i];
            const double y = impl->m_rayMapY[i];
            ASSERT_NEAR(impl->m_rayCosMap[i], 1.0 / std::sqrt(x * x + y * y + 1.0), 1e-6) << i;
        }
        // The principal point sees straight ahead; the corner ray is oblique.
        EXPECT_GT(impl->m_rayCosMap[240 * 640 + 321], 0.99999f);
        EXPECT_LT(impl->m_rayCosMap[0], 0.8f);
    }
}

// The ray factor is formed in single precision throughout: the float sum
// X^2 + Y^2 + 1, the float root and the float reciprocal. A double-precision
// factor differs in the last bit on some pixels and moves depths that lie
// just at a whole millimetre.
TEST(Init, CosineMapIsTheSinglePrecisionFactorExactly) {
    for (int stream : {0, 5}) {
        auto impl = MakeImpl(4, stream);
        const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
        impl->Init(cal.binned, cal.full);
        const int pixels = stream == 5 ? 320 * 240 : 640 * 480;
        for (int i = 0; i < pixels; ++i) {
            const float x = impl->m_rayMapX[i];
            const float y = impl->m_rayMapY[i];
            const float sum = x * x + y * y + 1.0f;
            ASSERT_EQ(impl->m_rayCosMap[i], 1.0f / std::sqrt(sum)) << stream << ": " << i;
        }
    }
}

TEST(Init, ColourRayMapsArePinholeCoordinates) {
    auto impl = MakeImpl(0, 0);
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    impl->Init(cal.binned, cal.full);
    const zebapi::Intrinsics& c = cal.full.colorIntrinsics;
    for (int r = 0; r < 1080; r += 7) {
        for (int col = 0; col < 1920; col += 5) {
            const int i = r * 1920 + col;
            ASSERT_EQ(impl->m_colorRayMapX[i], (static_cast<float>(col) - c.cx) / c.fx);
            ASSERT_EQ(impl->m_colorRayMapY[i], (static_cast<float>(r) - c.cy) / c.fy);
        }
    }
}

class MissingColourLens : public ::testing::TestWithParam<int> {};

// Any zero among fx, fy, cx, cy leaves the colour ray maps zero-filled.
TEST_P(MissingColourLens, LeavesColourRayMapsZero) {
    auto impl = MakeImpl(0, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    impl->Init(cal.binned, cal.full);  // first fill them with real values
    zebapi::Intrinsics& c = cal.full.colorIntrinsics;
    float* fields[] = {&c.fx, &c.fy, &c.cx, &c.cy};
    *fields[GetParam()] = 0.0f;
    impl->Init(cal.binned, cal.full);
    for (int i = 0; i < kColorPixels; ++i) {
        ASSERT_EQ(impl->m_colorRayMapX[i], 0.0f) << i;
        ASSERT_EQ(impl->m_colorRayMapY[i], 0.0f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, MissingColourLens, ::testing::Range(0, 4));

void ExpectSameTables(const ReconstructionImpl& a, const ReconstructionImpl& b, int pixels) {
    ASSERT_TRUE(a.m_initialized && b.m_initialized);
    const auto same = [](const float* p, const float* q, int n) {
        return std::memcmp(p, q, sizeof(float) * n) == 0;
    };
    EXPECT_TRUE(same(a.m_rayMapX, b.m_rayMapX, pixels));
    EXPECT_TRUE(same(a.m_rayMapY, b.m_rayMapY, pixels));
    EXPECT_TRUE(same(a.m_fppnMap1, b.m_fppnMap1, pixels));
    EXPECT_TRUE(same(a.m_fppnMap2, b.m_fppnMap2, pixels));
    EXPECT_TRUE(same(a.m_rayCosMap, b.m_rayCosMap, pixels));
    EXPECT_TRUE(same(a.m_colorRayMapX, b.m_colorRayMapX, kColorPixels));
    EXPECT_TRUE(same(a.m_colorRayMapY, b.m_colorRayMapY, kColorPixels));
    EXPECT_EQ(std::memcmp(&a.m_freq1, &b.m_freq1, sizeof a.m_freq1), 0);
    EXPECT_EQ(std::memcmp(&a.m_freq2, &b.m_freq2, sizeof a.m_freq2), 0);
    EXPECT_EQ(cv::norm(a.m_colorMapX, b.m_colorMapX, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(a.m_colorMapY, b.m_colorMapY, cv::NORM_INF), 0.0);
    EXPECT_EQ(a.m_binning, b.m_binning);
    EXPECT_EQ(a.m_calib.label, b.m_calib.label);
}

// A second Init over a different calibration ends exactly where Release
// followed by Init ends, and where a fresh instance ends.
TEST(Init, TwiceEqualsReleaseThenInit) {
    const zebtest::CalibrationPair first = zebtest::SingleFreqCalibration();
    const zebtest::CalibrationPair second = zebtest::DualFreqCalibration();
    auto twice = MakeImpl(4, 0);
    twice->Init(first.binned, first.full);
    twice->Init(second.binned, second.full);
    auto released = MakeImpl(4, 0);
    released->Init(first.binned, first.full);
    released->Release();
    ExpectReleased(*released);
    released->Init(second.binned, second.full);
    auto fresh = MakeImpl(4, 0);
    fresh->Init(second.binned, second.full);
    ExpectSameTables(*twice, *released, 640 * 480);
    ExpectSameTables(*twice, *fresh, 640 * 480);
}

// Init waits for the parameter lock and builds nothing before it has it.
TEST(Init, RunsUnderTheParameterLock) {
    auto impl = MakeImpl(0, 0);
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    std::atomic<bool> done{false};
    std::unique_lock<std::mutex> held(zebapi::detail::ParamMutex());
    std::thread init([&] {
        impl->Init(cal.binned, cal.full);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(impl->m_rayMapX, nullptr);
    held.unlock();
    init.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(impl->m_initialized);
}

// Zero depth focal lengths: non-finite rays and cosines, Init completes.
TEST(Init, ZeroDepthFocalLengthCompletes) {
    auto impl = MakeImpl(4, 0);
    zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    cal.full.depthIntrinsics.fx = 0.0f;
    cal.full.depthIntrinsics.fy = 0.0f;
    EXPECT_EQ(impl->Init(cal.binned, cal.full), 0);
    EXPECT_TRUE(impl->m_initialized);
    EXPECT_FALSE(std::isfinite(impl->m_rayMapX[0]));
    EXPECT_TRUE(LockIsFree());
}

// Counts the array allocations of one Init, then lets each one fail in
// turn: every time the lock is free, the instance is released (no table
// left), and a following Init succeeds.
TEST(Init, AllocationFailureLeavesTheInstanceReleased) {
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    int allocations = 0;
    {
        auto impl = MakeImpl(4, 0);
        const int before = g_arrayNewCount.load();
        impl->Init(cal.binned, cal.full);
        allocations = g_arrayNewCount.load() - before;
    }
    ASSERT_GE(allocations, 7);  // the seven tables at least
    for (int nth = 1; nth <= allocations; ++nth) {
        auto impl = MakeImpl(4, 0);
        impl->Init(cal.binned, cal.full);  // initialised before the failing call
        ASSERT_TRUE(impl->m_initialized);
        g_failNthArrayNew = nth;
        EXPECT_THROW(impl->Init(cal.binned, cal.full), std::bad_alloc) << "allocation " << nth;
        g_failNthArrayNew = 0;
        EXPECT_TRUE(LockIsFree());
        ExpectReleased(*impl);
        EXPECT_EQ(impl->Release(), 0);
        impl->Init(cal.binned, cal.full);
        EXPECT_TRUE(impl->m_initialized);
        EXPECT_NE(impl->m_rayCosMap, nullptr);
    }
}

// OpenCV matrix allocations that fail on demand (the allocator reports no
// memory, and OpenCV raises its own cv::Exception), standing in for any
// exception an OpenCV call raises inside Init (the colour undistortion maps
// are its only OpenCV work).
class FailingMatAllocator : public cv::MatAllocator {
public:
    mutable std::atomic<bool> armed{false};
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (armed.exchange(false)) return nullptr;
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override {
        cv::Mat::getStdAllocator()->deallocate(data);
    }
};

TEST(Init, OpenCvFailureLeavesTheInstanceReleased) {
    static FailingMatAllocator allocator;
    const zebtest::CalibrationPair cal = zebtest::DualFreqCalibration();
    auto impl = MakeImpl(0, 0);
    impl->Init(cal.binned, cal.full);
    cv::MatAllocator* const previous = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&allocator);
    allocator.armed = true;
    EXPECT_THROW(impl->Init(cal.binned, cal.full), cv::Exception);
    const bool fired = !allocator.armed.load();
    allocator.armed = false;
    cv::Mat::setDefaultAllocator(previous);
    EXPECT_TRUE(fired);
    EXPECT_TRUE(LockIsFree());
    ExpectReleased(*impl);
    impl->Init(cal.binned, cal.full);
    EXPECT_TRUE(impl->m_initialized);
}

}  // namespace

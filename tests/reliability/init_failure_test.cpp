// Init under allocation failure: every allocation Init makes is made to fail
// in turn; each time Init must throw, release the parameter lock and leave an
// instance on which the next Init builds exactly the tables of an
// undisturbed one (and, under LeakSanitizer, nothing leaks).
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "alloc_injection.h"
#include "support/lock_probe.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

// Everything Init builds, copied out for comparison.
struct InitTables {
    std::vector<float> rayX, rayY, rayCos, fppn1, fppn2, colorRayX, colorRayY;
    cv::Mat colorMapX, colorMapY;
    bool initialized = false;
};

std::vector<float> Copy(const float* p, int n) {
    return p != nullptr ? std::vector<float>(p, p + n) : std::vector<float>();
}

InitTables Snapshot(const ReconstructionImpl& r, int pixels) {
    InitTables t;
    t.initialized = r.m_initialized;
    t.rayX = Copy(r.m_rayMapX, pixels);
    t.rayY = Copy(r.m_rayMapY, pixels);
    t.rayCos = Copy(r.m_rayCosMap, pixels);
    t.fppn1 = Copy(r.m_fppnMap1, pixels);
    t.fppn2 = Copy(r.m_fppnMap2, pixels);
    t.colorRayX = Copy(r.m_colorRayMapX, 1920 * 1080);
    t.colorRayY = Copy(r.m_colorRayMapY, 1920 * 1080);
    t.colorMapX = r.m_colorMapX.clone();
    t.colorMapY = r.m_colorMapY.clone();
    return t;
}

bool SameMat(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0);
}

void ExpectSameTables(const InitTables& a, const InitTables& b) {
    EXPECT_EQ(a.initialized, b.initialized);
    EXPECT_EQ(a.rayX, b.rayX);
    EXPECT_EQ(a.rayY, b.rayY);
    EXPECT_EQ(a.rayCos, b.rayCos);
    EXPECT_EQ(a.fppn1, b.fppn1);
    EXPECT_EQ(a.fppn2, b.fppn2);
    EXPECT_EQ(a.colorRayX, b.colorRayX);
    EXPECT_EQ(a.colorRayY, b.colorRayY);
    EXPECT_TRUE(SameMat(a.colorMapX, b.colorMapX));
    EXPECT_TRUE(SameMat(a.colorMapY, b.colorMapY));
}

struct InitCase {
    const char* name;
    zebapi::DeviceType device;
    zebapi::StreamType stream;
    int pixels;
};

class InitUnderAllocationFailure : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitUnderAllocationFailure, EveryFailureReleasesTheLockAndTheNextInitIsComplete) {
    const InitCase& c = GetParam();
    auto& r = *static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    r.SetType(c.device, c.stream);
    const zebtest::CalibrationPair cal = c.stream == zebapi::STREAM_QVGA_SINGLE_FREQ
                                             ? zebtest::SingleFreqCalibration()
                                             : zebtest::DualFreqCalibration();
    r.Init(cal.binned, cal.full);
    const InitTables reference = Snapshot(r, c.pixels);
    ASSERT_TRUE(reference.initialized);

    int injected = 0;
    for (int n = 0;; ++n) {
        // The records are copied before arming and moved into Init's
        // parameters, so that only Init's own allocations are counted.
        zebapi::CameraCalibrationParam binned = cal.binned, full = cal.full;
        bool threw = false;
        {
            zebtest::AllocationFailure failure(n);
            try {
                r.Init(std::move(binned), std::move(full));
            } catch (const std::bad_alloc&) {
                threw = true;
            } catch (const cv::Exception&) {
                threw = true;  // OpenCV reports its own allocation failures this way
            }
            if (!failure.Fired()) {
                EXPECT_FALSE(threw);
                break;  // Init made fewer than n + 1 allocations: all covered
            }
        }
        ++injected;
        SCOPED_TRACE(::testing::Message() << "allocation " << n << " failed");
        EXPECT_TRUE(threw);
        ASSERT_TRUE(zebtest::ParamLockIsFree());
        EXPECT_FALSE(r.m_initialized);
        r.Init(cal.binned, cal.full);
        ExpectSameTables(Snapshot(r, c.pixels), reference);
    }
    EXPECT_GE(injected, 7) << "Init allocates at least its seven per-pixel tables";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InitUnderAllocationFailure,
    ::testing::Values(InitCase{"DualFreq", zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ, 640 * 480},
                      InitCase{"SingleFreqModel4", zebapi::DEVICE_MODEL_4, zebapi::STREAM_QVGA_SINGLE_FREQ,
                               320 * 240}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

}  // namespace

// The single instance: creation, the constructor's initial state, Release, and
// the slot order of the interface (the binary contract with hosts).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

TEST(Instance, CreateInstanceReturnsTheSameImplementation) {
    zebapi::Reconstruction* first = zebapi::Reconstruction::CreateInstance();
    zebapi::Reconstruction* second = zebapi::Reconstruction::CreateInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(dynamic_cast<ReconstructionImpl*>(first), nullptr);
}

bool AllZero(const void* data, std::size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != 0) return false;
    return true;
}

void ExpectDefaultFrequency(const zebapi::FrequencyParam& f) {
    EXPECT_EQ(f.freqHz, 0);
    EXPECT_EQ(f.rangeMm, 0);
    EXPECT_EQ(f.offsetMm, 0.0f);
    EXPECT_TRUE(AllZero(f.fppn, sizeof f.fppn));
    EXPECT_EQ(f.wigglingScale, 0.0f);
    EXPECT_EQ(f.wigglingCount, 0);
    EXPECT_TRUE(AllZero(f.wigglingTable, sizeof f.wigglingTable));
    EXPECT_EQ(f.phaseToMm, 0.0f);
}

void ExpectDefaultRecord(const zebapi::CameraCalibrationParam& r) {
    EXPECT_TRUE(r.label.empty());
    EXPECT_EQ(r.header0, 0);
    EXPECT_EQ(r.depthIntrinsics.fx, 0.0f);
    EXPECT_EQ(r.depthIntrinsics.width, 0);
    EXPECT_EQ(r.colorIntrinsics.fx, 0.0f);
    EXPECT_EQ(r.offset1, 0.0f);
    EXPECT_EQ(r.wigglingCount1, 0);
    EXPECT_TRUE(AllZero(r.wigglingTable2, sizeof r.wigglingTable2));
    EXPECT_TRUE(AllZero(r.rotation, sizeof r.rotation));
    EXPECT_EQ(r.extrinsicAdjustCount, 0);
    EXPECT_TRUE(AllZero(r.spareTable, sizeof r.spareTable));
}

// A freshly constructed implementation holds exactly the documented defaults.
TEST(Instance, ConstructorSetsInitialState) {
    ReconstructionImpl object;  // a private instance, not the shared one
    ReconstructionImpl* impl = &object;
    EXPECT_EQ(impl->m_customMaxDistance, 7500);
    EXPECT_EQ(impl->m_customMinDistance, 0);
    EXPECT_EQ(impl->m_width, 0);
    EXPECT_EQ(impl->m_height, 0);
    EXPECT_EQ(impl->m_amplitudeThreshold, 5);
    EXPECT_EQ(impl->m_binning, 1);
    EXPECT_TRUE(impl->m_filterEnabled);
    EXPECT_FALSE(impl->m_initialized);
    EXPECT_EQ(impl->m_edgeMadThreshold, 15);
    EXPECT_EQ(impl->m_pointCloudFileIndex, 0);
    EXPECT_EQ(impl->m_flipMode, zebapi::FLIP_NONE);
    ExpectDefaultRecord(impl->m_calibBinned);
    ExpectDefaultRecord(impl->m_calibFull);
    ExpectDefaultRecord(impl->m_calib);
    EXPECT_EQ(impl->m_tempTestFrameCount, 0);
    EXPECT_EQ(impl->m_tempTestInterval, 60);
    EXPECT_TRUE(impl->m_tempTestFilePath.empty());
    EXPECT_FALSE(impl->m_tempTestFile.is_open());
    EXPECT_EQ(impl->m_lastDistance1, 0.0f);
    EXPECT_EQ(impl->m_lastDistance2, 0.0f);
    EXPECT_EQ(impl->m_deviceType, zebapi::DEVICE_MODEL_GENERIC);
    EXPECT_EQ(impl->m_streamType, zebapi::STREAM_VGA_DUAL_FREQ);
    EXPECT_TRUE(impl->m_colorMapX.empty());
    EXPECT_TRUE(impl->m_colorMapY.empty());
    ExpectDefaultFrequency(impl->m_freq1);
    ExpectDefaultFrequency(impl->m_freq2);
    EXPECT_EQ(impl->m_rayMapX, nullptr);
    EXPECT_EQ(impl->m_rayMapY, nullptr);
    EXPECT_EQ(impl->m_colorRayMapX, nullptr);
    EXPECT_EQ(impl->m_colorRayMapY, nullptr);
    EXPECT_EQ(impl->m_fppnMap1, nullptr);
    EXPECT_EQ(impl->m_fppnMap2, nullptr);
    EXPECT_EQ(impl->m_rayCosMap, nullptr);
}

// An implementation whose settings, records and counters all differ from the
// defaults, so that Release visibly keeps them.
void Customise(ReconstructionImpl& impl) {
    impl.SetCustomDistanceRange(300, 4200);
    impl.OpenFilter(false);
    impl.SetFlipMode(zebapi::FLIP_BOTH);
    impl.m_width = 640;
    impl.m_height = 480;
    impl.m_binning = 2;
    impl.m_pointCloudFileIndex = 9;
    impl.m_tempTestFrameCount = 17;
    impl.m_lastDistance1 = 1234.5f;
    impl.m_deviceType = zebapi::DEVICE_MODEL_4;
    impl.m_streamType = zebapi::STREAM_QVGA_SINGLE_FREQ;
    impl.m_calibFull.label = "full";
    impl.m_calibBinned.offset1 = 0.25f;
    impl.m_calib.translation[0] = -25.0f;
    impl.m_colorMapX = cv::Mat(4, 4, CV_32FC1, cv::Scalar(3.0f));
    impl.m_freq1.freqHz = 80000000;
    impl.m_freq2.wigglingTable[5] = 2.0f;
}

void ExpectCustomisedKept(const ReconstructionImpl& impl) {
    EXPECT_EQ(impl.m_customMinDistance, 300);
    EXPECT_EQ(impl.m_customMaxDistance, 4200);
    EXPECT_FALSE(impl.m_filterEnabled);
    EXPECT_EQ(impl.m_flipMode, zebapi::FLIP_BOTH);
    EXPECT_EQ(impl.m_binning, 2);
    EXPECT_EQ(impl.m_pointCloudFileIndex, 9);
    EXPECT_EQ(impl.m_tempTestFrameCount, 17);
    EXPECT_EQ(impl.m_lastDistance1, 1234.5f);
    EXPECT_EQ(impl.m_deviceType, zebapi::DEVICE_MODEL_4);
    EXPECT_EQ(impl.m_streamType, zebapi::STREAM_QVGA_SINGLE_FREQ);
    EXPECT_EQ(impl.m_calibFull.label, "full");
    EXPECT_EQ(impl.m_calibBinned.offset1, 0.25f);
    EXPECT_EQ(impl.m_calib.translation[0], -25.0f);
    ASSERT_EQ(impl.m_colorMapX.rows, 4);
    EXPECT_EQ(impl.m_colorMapX.at<float>(3, 3), 3.0f);
}

// Release on an instance that was never initialised changes nothing, however
// often it is called: not even the frame size or the frequency blocks.
TEST(Instance, ReleaseWithoutInitChangesNothing) {
    ReconstructionImpl object;  // a private instance, not the shared one
    ReconstructionImpl* impl = &object;
    Customise(*impl);
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(impl->Release(), 0);
        ExpectCustomisedKept(*impl);
        EXPECT_EQ(impl->m_width, 640);
        EXPECT_EQ(impl->m_height, 480);
        EXPECT_EQ(impl->m_freq1.freqHz, 80000000);
        EXPECT_EQ(impl->m_freq2.wigglingTable[5], 2.0f);
        EXPECT_FALSE(impl->m_initialized);
    }
}

// Release of an initialised instance frees every table, clears the frame size
// and the frequency blocks, and keeps settings, records and colour maps.
TEST(Instance, ReleaseFreesTablesAndKeepsSettings) {
    ReconstructionImpl object;  // a private instance, not the shared one
    ReconstructionImpl* impl = &object;
    Customise(*impl);
    // Tables as Init leaves them (array new, owned by the instance).
    impl->m_rayMapX = new float[8];
    impl->m_rayMapY = new float[8];
    impl->m_colorRayMapX = new float[8];
    impl->m_colorRayMapY = new float[8];
    impl->m_fppnMap1 = new float[8];
    impl->m_fppnMap2 = new float[8];
    impl->m_rayCosMap = new float[8];
    impl->m_initialized = true;

    EXPECT_EQ(impl->Release(), 0);
    EXPECT_FALSE(impl->m_initialized);
    EXPECT_EQ(impl->m_width, 0);
    EXPECT_EQ(impl->m_height, 0);
    EXPECT_EQ(impl->m_rayMapX, nullptr);
    EXPECT_EQ(impl->m_rayMapY, nullptr);
    EXPECT_EQ(impl->m_colorRayMapX, nullptr);
    EXPECT_EQ(impl->m_colorRayMapY, nullptr);
    EXPECT_EQ(impl->m_fppnMap1, nullptr);
    EXPECT_EQ(impl->m_fppnMap2, nullptr);
    EXPECT_EQ(impl->m_rayCosMap, nullptr);
    ExpectDefaultFrequency(impl->m_freq1);
    ExpectDefaultFrequency(impl->m_freq2);
    ExpectCustomisedKept(*impl);

    // A second Release is a no-op.
    EXPECT_EQ(impl->Release(), 0);
    ExpectCustomisedKept(*impl);
}

// Slot of a virtual member function in the Itanium C++ ABI, which Linux
// compilers use: the pointer-to-member holds 1 + the byte offset in the vtable.
template <typename MemberFn>
long SlotOf(MemberFn fn) {
    static_assert(sizeof(MemberFn) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
    std::ptrdiff_t raw[2];
    std::memcpy(raw, &fn, sizeof raw);
    if ((raw[0] & 1) == 0) return -1;  // not virtual
    return static_cast<long>((raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// Hosts built against the header call through fixed vtable slots.
TEST(Instance, InterfaceSlotsAreInTheirFixedOrder) {
    using R = zebapi::Reconstruction;
    const struct {
        const char* name;
        long slot;
        long expected;
    } cases[] = {
        {"GetAlgorithmVersion", SlotOf(&R::GetAlgorithmVersion), 0},
        {"SetType", SlotOf(&R::SetType), 1},
        {"Init", SlotOf(&R::Init), 2},
        {"GetCloudPoint", SlotOf(&R::GetCloudPoint), 3},
        {"GetIR", SlotOf(&R::GetIR), 4},
        {"CalculateDepth", SlotOf(&R::CalculateDepth), 5},
        {"DoubleFreqDepth", SlotOf(&R::DoubleFreqDepth), 6},
        {"Convert2RGB", SlotOf(&R::Convert2RGB), 7},
        {"MapDepthToRGB", SlotOf(&R::MapDepthToRGB), 8},
        {"Pb2Structrue", SlotOf(&R::Pb2Structrue), 9},
        {"GetCustomDistanceRange", SlotOf(&R::GetCustomDistanceRange), 10},
        {"SetCustomDistanceRange", SlotOf(&R::SetCustomDistanceRange), 11},
        {"GetDistanceRange", SlotOf(&R::GetDistanceRange), 12},
        {"GetColorBar", SlotOf(&R::GetColorBar), 13},
        {"SetFlipMode", SlotOf(&R::SetFlipMode), 14},
        {"OpenFilter", SlotOf(&R::OpenFilter), 15},
        {"GetFilterStatu", SlotOf(&R::GetFilterStatu), 16},
    };
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
    // No virtual destructor takes a slot ahead of or among the operations.
    static_assert(!std::has_virtual_destructor<R>::value, "no virtual destructor");
    static_assert(std::is_abstract<R>::value, "interface only");
}

}  // namespace

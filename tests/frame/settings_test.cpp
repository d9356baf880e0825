// User settings, the fixed working range and the version text, all reached
// through the interface as a host would.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

class Settings : public ::testing::Test {
protected:
    // A private instance, so the process-wide one keeps its state for other tests.
    zebapi::ReconstructionImpl object;
    zebapi::ReconstructionImpl* impl = &object;
    zebapi::Reconstruction& api = object;
};

TEST_F(Settings, FreshInstanceDefaults) {
    int min = -1, max = -1;
    api.GetCustomDistanceRange(min, max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 7500);
    min = max = -1;
    api.GetDistanceRange(min, max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 7500);
    bool enabled = false;
    api.GetFilterStatu(enabled);
    EXPECT_TRUE(enabled);
}

// The custom range is stored unchanged, however odd; the working range never follows it.
TEST_F(Settings, CustomRangeStoredAsGiven) {
    const struct {
        int min, max;
    } cases[] = {{500, 3000}, {3000, 500}, {7, 7}, {-20, -10}, {INT_MIN, INT_MAX}, {0, 0}};
    for (const auto& c : cases) {
        api.SetCustomDistanceRange(c.min, c.max);
        int min = 12345, max = 12345;
        api.GetCustomDistanceRange(min, max);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(impl->m_customMinDistance, c.min);
        EXPECT_EQ(impl->m_customMaxDistance, c.max);
        api.GetDistanceRange(min, max);
        EXPECT_EQ(min, 0);
        EXPECT_EQ(max, 7500);
    }
}

TEST_F(Settings, FilterSwitchRoundTrips) {
    for (bool value : {false, true, false, false, true}) {
        api.OpenFilter(value);
        bool enabled = !value;
        api.GetFilterStatu(enabled);
        EXPECT_EQ(enabled, value);
        EXPECT_EQ(impl->m_filterEnabled, value);
    }
}

// Any flip value is stored, including values outside the four orientations.
TEST_F(Settings, FlipModeStoredAsGiven) {
    for (int value : {3, 1, 2, 0, 7, -1}) {
        api.SetFlipMode(static_cast<zebapi::FlipMode>(value));
        EXPECT_EQ(static_cast<int>(impl->m_flipMode), value);
    }
}

// The version text replaces whatever the caller's string held.
TEST_F(Settings, VersionReplacesPreviousContent) {
    const std::string expected = "v0.1.3_202207301328";
    ASSERT_EQ(expected.size(), 19u);
    for (std::string before : {std::string(), std::string("abc"), std::string(500, 'z'),
                               std::string("v0.1.3_202207301328")}) {
        api.GetAlgorithmVersion(before);
        EXPECT_EQ(before, expected);
        EXPECT_EQ(before.size(), 19u);
    }
}

}  // namespace

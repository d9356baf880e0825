// The single instance and its initial state.
#include <gtest/gtest.h>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

TEST(Instance, CreateInstanceReturnsTheSameObject) {
    zebapi::Reconstruction* first = zebapi::Reconstruction::CreateInstance();
    zebapi::Reconstruction* second = zebapi::Reconstruction::CreateInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

}  // namespace

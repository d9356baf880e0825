// Kernel tests parameterised over the paths this CPU offers: a suite derived
// from PathTest runs each of its tests once per path, each under its own name
// (Suite/Test/baseline, Suite/Test/avx2), whatever ZEB_FORCE_BASELINE says.
//
//   class MedianPaths : public zebtest::PathTest {};
//   TEST_P(MedianPaths, EqualsOpenCv) { ... MedianBlurU16(..., Path()); }
//   ZEB_INSTANTIATE_ON_EVERY_PATH(MedianPaths);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/kernel_paths.h"

namespace zebtest {

class PathTest : public ::testing::TestWithParam<KernelPath> {
protected:
    static KernelPath Path() { return GetParam(); }
};

inline std::string PathParamName(const ::testing::TestParamInfo<KernelPath>& info) {
    return PathName(info.param);
}

}  // namespace zebtest

#define ZEB_INSTANTIATE_ON_EVERY_PATH(suite) \
    INSTANTIATE_TEST_SUITE_P(Path, suite, ::testing::ValuesIn(::zebtest::AvailablePaths()), ::zebtest::PathParamName)

// The public enumerations: 32-bit, fixed values, and both spellings of each
// enumerator (scoped through the type and directly in the namespace).
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "zebreconstruction/logger.h"
#include "zebreconstruction/reconstruction.h"

namespace {

// E must be an enumeration: underlying_type<E> is instantiated even when is_enum is false, so
// another type stops the build instead of yielding false.
template <typename E>
constexpr bool IsInt32Enum() {
    // The size alone would also accept an unsigned 32-bit enumeration; comparing the underlying
    // type rules that out.
    return std::is_enum<E>::value && sizeof(E) == 4 &&
           std::is_same<typename std::underlying_type<E>::type, std::int32_t>::value;
}
static_assert(IsInt32Enum<zebapi::DeviceType>(), "DeviceType is 32-bit");
static_assert(IsInt32Enum<zebapi::StreamType>(), "StreamType is 32-bit");
static_assert(IsInt32Enum<zebapi::FlipMode>(), "FlipMode is 32-bit");
static_assert(IsInt32Enum<logger_level>(), "logger_level is 32-bit");

// Hosts write either form; both must name the same value.
static_assert(zebapi::DeviceType::DEVICE_MODEL_4 == zebapi::DEVICE_MODEL_4, "spellings agree");
// Each comparison needs both names to compile, so dropping either spelling breaks the build before
// any test runs.
static_assert(zebapi::StreamType::STREAM_QVGA_SINGLE_FREQ == zebapi::STREAM_QVGA_SINGLE_FREQ, "");
static_assert(zebapi::FlipMode::FLIP_BOTH == zebapi::FLIP_BOTH, "");
// logger_level and its enumerators are found without the zebapi qualifier, unlike the three types
// above.
static_assert(logger_level::LOG_CRITICAL == LOG_CRITICAL, "");

struct EnumValue {
    const char* name;
    // Storing plain integers lets one list mix enumerators of different types. The braced rows
    // below rely on implicit conversion, which a scoped enum class would not offer.
    std::int32_t value;
    std::int32_t expected;
};

// The fixture is empty because it only supplies GetParam() to the test body.
class EnumValues : public ::testing::TestWithParam<EnumValue> {};

TEST_P(EnumValues, HasItsFixedValue) {
    EXPECT_EQ(GetParam().value, GetParam().expected) << GetParam().name;
}

// Each row runs as its own test, numbered by position, so a changed value fails alone and prints
// its name. The expected numbers are literals, so renumbering an enumerator listed here cannot go
// unnoticed.
INSTANTIATE_TEST_SUITE_P(
    All, EnumValues,
    ::testing::Values(
        EnumValue{"DEVICE_MODEL_GENERIC", zebapi::DeviceType::DEVICE_MODEL_GENERIC, 0},
        EnumValue{"DEVICE_MODEL_1", zebapi::DeviceType::DEVICE_MODEL_1, 1},
        EnumValue{"DEVICE_MODEL_4", zebapi::DeviceType::DEVICE_MODEL_4, 4},
        EnumValue{"DEVICE_MODEL_4 (namespace)", zebapi::DEVICE_MODEL_4, 4},
        EnumValue{"STREAM_VGA_DUAL_FREQ", zebapi::StreamType::STREAM_VGA_DUAL_FREQ, 0},
        EnumValue{"STREAM_QVGA_SINGLE_FREQ", zebapi::STREAM_QVGA_SINGLE_FREQ, 5},
        EnumValue{"FLIP_NONE", zebapi::FlipMode::FLIP_NONE, 0},
        EnumValue{"FLIP_VERTICAL", zebapi::FLIP_VERTICAL, 1},
        EnumValue{"FLIP_HORIZONTAL", zebapi::FLIP_HORIZONTAL, 2},
        EnumValue{"FLIP_BOTH", zebapi::FLIP_BOTH, 3},
        EnumValue{"LOG_VERBOSE", LOG_VERBOSE, 0}, EnumValue{"LOG_DEBUG", LOG_DEBUG, 1},
        EnumValue{"LOG_INFO", LOG_INFO, 2}, EnumValue{"LOG_WARNING", LOG_WARNING, 3},
        EnumValue{"LOG_ERROR", LOG_ERROR, 4}, EnumValue{"LOG_CRITICAL", LOG_CRITICAL, 5}));

}  // namespace

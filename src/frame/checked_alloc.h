// Array allocation for images whose size comes from a caller. A negative
// element count or one that overflows int arithmetic throws
// std::bad_array_new_length before anything is allocated, instead of
// allocating a wrongly sized buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace zebapi {
namespace detail {

// width * height * channels as an element count, or throws bad_array_new_length.
inline std::size_t CheckedCount(long long width, long long height, long long channels = 1) {
    if (width < 0 || height < 0 || channels < 0) throw std::bad_array_new_length();
    const long long limit = std::numeric_limits<int>::max();
    if (width != 0 && height > limit / width) throw std::bad_array_new_length();
    const long long pixels = width * height;
    if (channels != 0 && pixels > limit / channels) throw std::bad_array_new_length();
    return static_cast<std::size_t>(pixels * channels);
}

// new T[width * height * channels] with the count checked first.
template <typename T>
T* NewImage(long long width, long long height, long long channels = 1) {
    return new T[CheckedCount(width, height, channels)];
}

}  // namespace detail
}  // namespace zebapi

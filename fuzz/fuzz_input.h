// Decodes a fuzzer's byte string into the arguments a host might pass: image
// sizes (ordinary, zero, negative, overflowing, the stream sizes), floats
// (ordinary, NaN, infinities, huge), counts and flags. Reading past the end
// of the input yields zeros, so every input decodes to something.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace zebfuzz {

// Largest pixel count a harness allocates buffers for. Larger sizes that do
// not overflow int are skipped for operations that only read caller buffers;
// operations that allocate are still called when the size is invalid.
constexpr long long kMaxPixels = 1LL << 21;  // a 1920 x 1080 frame fits

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Remaining() const { return m_size - m_pos; }

    template <typename T>
    T Int() {
        T value{};
        std::uint8_t bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T) && m_pos < m_size; ++i) bytes[i] = m_data[m_pos++];
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    bool Bool() { return (Int<std::uint8_t>() & 1) != 0; }

    // 0 .. n-1.
    int Pick(int n) { return n <= 0 ? 0 : static_cast<int>(Int<std::uint8_t>() % n); }

    // An image dimension: usually small (0..79, enough for every vector
    // width and its tail), sometimes up to 719, a stream size, zero,
    // negative or large enough to overflow an int product. Large frames cost
    // milliseconds each under the sanitizers, small ones microseconds, so
    // small ones dominate and the fuzzer tries thousands a minute.
    int Dim() {
        static const int kSpecial[] = {0,    1,   2,    3,    -1,   -2,      std::numeric_limits<int>::min(),
                                       640,  480, 320,  240,  1920, 1080,    65536,
                                       46341, std::numeric_limits<int>::max()};
        const std::uint8_t sel = Int<std::uint8_t>();
        if (sel < 32) return kSpecial[sel % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
        const int value = Int<std::uint16_t>();
        if (sel < 40) return -(value % 80);
        if (sel < 56) return value % 720;
        return value % 80;
    }

    // A float: ordinary values from the input, or a special value.
    float Float() {
        static const float kSpecial[] = {0.0f,
                                         -0.0f,
                                         1.0f,
                                         -1.0f,
                                         std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::denorm_min(),
                                         1e30f,
                                         -1e30f,
                                         99.999f,
                                         100.0f,
                                         320.0f,
                                         640.0f};
        const std::uint8_t sel = Int<std::uint8_t>();
        if (sel < 48) return kSpecial[sel % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
        if (sel < 128) return static_cast<float>(Int<std::int16_t>()) / 64.0f;  // small, lens-like
        float value;
        const std::uint32_t bits = Int<std::uint32_t>();
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A count such as a wiggling-table length: in range, at the ends, or outside.
    int Count() {
        static const int kSpecial[] = {0, 1, 2, 3, 20, 21, 39, 255, 256, 257, -1, 100000,
                                       std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
        const std::uint8_t sel = Int<std::uint8_t>();
        if (sel < 128) return kSpecial[sel % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
        return Int<std::int32_t>();
    }

    // Fills n samples from the rest of the input, repeating it; raw sensor
    // samples are 10-bit, so `mask` usually keeps them in 0..1023. The
    // pattern is decoded once and then copied in doubling blocks, so that
    // filling a large frame costs little beside the operation under test.
    void Fill(std::uint16_t* dst, std::size_t n, std::uint16_t mask = 0xffff) {
        if (n == 0) return;
        const std::size_t words = Remaining() / 2;
        const std::size_t period = words == 0 ? std::min<std::size_t>(n, 64) : std::min(n, words);
        const std::uint8_t* src = m_data + m_pos;
        for (std::size_t i = 0; i < period; ++i) {
            const unsigned v = words == 0 ? static_cast<unsigned>(i * 37u) : (src[2 * i] | (src[2 * i + 1] << 8));
            dst[i] = static_cast<std::uint16_t>(v & mask);
        }
        Repeat(dst, period, n);
    }

    void FillBytes(std::uint8_t* dst, std::size_t n) {
        if (n == 0) return;
        const std::size_t avail = Remaining();
        const std::size_t period = avail == 0 ? std::min<std::size_t>(n, 64) : std::min(n, avail);
        for (std::size_t i = 0; i < period; ++i)
            dst[i] = avail ? m_data[m_pos + i] : static_cast<std::uint8_t>(i * 13u);
        Repeat(dst, period, n);
    }

private:
    // Extends the first `period` elements of dst periodically to n elements.
    template <typename T>
    static void Repeat(T* dst, std::size_t period, std::size_t n) {
        std::size_t filled = period;
        while (filled < n) {
            const std::size_t block = std::min(filled - filled % period, n - filled);
            std::memcpy(dst + filled, dst, block * sizeof(T));
            filled += block;
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Element count w * h * factor of a buffer the harness can allocate; -1 when
// w * h itself is negative or overflows int (the library must throw or do
// nothing, and gets empty buffers); -2 when w * h is a valid size but too
// large for the harness (skip the operation).
inline long long PixelsOrFlag(long long w, long long h, long long factor = 1) {
    if (w < 0 || h < 0) return -1;
    const long long p = w * h;  // both fit in int, so no overflow in long long
    if (p > std::numeric_limits<int>::max()) return -1;
    if (p > kMaxPixels) return -2;
    // An empty image with billions of rows (or columns) is valid, but the
    // row loops still take minutes under the sanitizers: not worth a run.
    if (p == 0 && (w > kMaxPixels || h > kMaxPixels)) return -2;
    return p * factor;
}

// A buffer of exactly n elements (n may be 0: then any access is out of
// bounds and AddressSanitizer reports it).
template <typename T>
std::unique_ptr<T[]> Buffer(long long n) {
    return std::unique_ptr<T[]>(new T[n > 0 ? static_cast<std::size_t>(n) : 0]);
}

// Running FNV-1a digest of everything the library hands back for one input.
// The replay driver compares it between the CPU's kernels and the baseline
// kernels, so a fast path that differs on any pixel of any input shows up.
inline std::uint64_t& OutputDigest() {
    static std::uint64_t digest = 1469598103934665603ull;
    return digest;
}

inline void MixWord(std::uint64_t word) {
    std::uint64_t& d = OutputDigest();
    d = (d ^ word) * 1099511628211ull;
}

// Adds n results to the digest, one element a step; every NaN counts as the
// same value, since its payload carries no meaning.
template <typename T>
void Record(const T* p, long long n) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t), "one element fits a word");
    for (long long i = 0; i < n; ++i) {
        T v = p[i];
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(v)) v = std::numeric_limits<T>::quiet_NaN();
        }
        std::uint64_t word = 0;
        std::memcpy(&word, &v, sizeof v);
        MixWord(word);
    }
}

template <typename T>
void Record(T value) {
    Record(&value, 1);
}

// Reads every element (so that a library-allocated result shorter than
// promised shows up under AddressSanitizer) and adds it to the digest.
template <typename T>
void Touch(const T* p, long long n) {
    Record(p, n);
}

}  // namespace zebfuzz

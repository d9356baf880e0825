// False-colour rendering of depth images (red near, through yellow, green and
// cyan, to blue far) and the copy of the legend palette for the viewer.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/checked_alloc.h"
#include "output/false_color.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {

constexpr unsigned short kNoDepth = 0;
constexpr unsigned short kSaturated = 1;
constexpr int kColorBarEntries = 360;
constexpr int kBytesPerPixel = 3;
// Steps of the colour scale over the distance range; the ramps end at 893,
// so the last 128 steps are all dark blue.
constexpr double kScaleSteps = detail::kFalseColorSteps;

struct Rgb {
    unsigned char r, g, b;
};

constexpr Rgb kSaturatedColor = {127, 0, 170};
constexpr Rgb kNoDepthColor = {0, 0, 0};
constexpr Rgb kFarColor = {0, 0, 128};

// Position on the scale, truncated toward zero. A degenerate range (v equal
// to both limits) has no defined position and is given -1, which renders as
// the far colour.
int ScaleStep(int v, int minDistance, int maxDistance) {
    const long long lo = v < minDistance ? v : minDistance;
    const long long hi = v > maxDistance ? v : maxDistance;
    if (hi == lo) return -1;
    const double q = static_cast<double>(v - lo) / static_cast<double>(hi - lo) * kScaleSteps;
    // lo <= v <= hi, so q lies in [0, 1021].
    return static_cast<int>(q);
}

Rgb StepColor(int k) {
    if (k < 0) return kFarColor;
    if (k <= 128) return {static_cast<unsigned char>(k + 127), 0, 0};
    if (k <= 383) return {255, static_cast<unsigned char>(k - 128), 0};
    if (k <= 638) {
        return {static_cast<unsigned char>(638 - k), 255, static_cast<unsigned char>(k - 383)};
    }
    if (k <= 893) return {0, static_cast<unsigned char>(893 - k), 255};
    return kFarColor;
}

// Entry of the packed table for a pixel value and its scale step.
std::uint32_t Pack(Rgb c) {
    return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b) << 16;
}

struct PackedTable {
    std::uint32_t entries[detail::kFalseColorEntries];
    PackedTable() {
        for (int k = -1; k <= detail::kFalseColorSteps; ++k) entries[k + 1] = Pack(StepColor(k));
        entries[detail::kFalseColorNoDepthEntry] = Pack(kNoDepthColor);
        entries[detail::kFalseColorSaturatedEntry] = Pack(kSaturatedColor);
    }
};

}  // namespace

namespace detail {

void FalseColorReference(const std::uint16_t* depth, std::size_t count, int minDistance,
                         int maxDistance, std::uint8_t* rgb) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned short v = depth[i];
        Rgb c;
        if (v == kSaturated) {
            c = kSaturatedColor;
        } else if (v == kNoDepth) {
            c = kNoDepthColor;
        } else {
            c = StepColor(ScaleStep(v, minDistance, maxDistance));
        }
        rgb[kBytesPerPixel * i + 0] = c.r;
        rgb[kBytesPerPixel * i + 1] = c.g;
        rgb[kBytesPerPixel * i + 2] = c.b;
    }
}

const std::uint32_t* FalseColorTable() {
    static const PackedTable table;
    return table.entries;
}

namespace {

// Colour of every depth value below `top`, and of all values from `top` on
// at entry `top` (see FalseColorValueTable).
void BuildValueTable(std::uint32_t* table, int top, int minDistance, int maxDistance, KernelPath path) {
    const std::uint32_t* steps = FalseColorTable();
    table[kNoDepth] = steps[kFalseColorNoDepthEntry];
    table[kSaturated] = steps[kFalseColorSaturatedEntry];
    int v = kFirstScaledValue;
    if (Resolve(path) == KernelPath::kAvx2) v = FalseColorValuesAvx2(v, top, minDistance, maxDistance, table);
    for (; v < top; ++v) table[v] = steps[ScaleStep(v, minDistance, maxDistance) + 1];
    table[top] = steps[0];  // scale step -1: the far colour
}

}  // namespace

bool FalseColorGatherFaster() {
    static const bool faster = [] {
        if (!CpuHasAvx2Fma()) return false;
        // 4096 pixels of scattered values through a 2048-entry table, the two
        // forms timed alternately; the best of five runs of each decides.
        constexpr std::size_t kPixels = 4096;
        constexpr int kTop = 2047;
        std::unique_ptr<std::uint32_t[]> table(new std::uint32_t[kTop + 1]);
        std::unique_ptr<std::uint16_t[]> values(new std::uint16_t[kPixels]);
        std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[3 * kPixels]);
        for (int v = 0; v <= kTop; ++v) table[v] = static_cast<std::uint32_t>(v) * 2654435761u;
        for (std::size_t k = 0; k < kPixels; ++k) values[k] = static_cast<std::uint16_t>((k * 1103u) % 2400u);
        using Clock = std::chrono::steady_clock;
        Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
        for (int run = 0; run < 5; ++run) {
            for (int form = 0; form < 2; ++form) {
                const auto start = Clock::now();
                if (form == 0) {
                    FalseColorPixelsAvx2(values.get(), kPixels, table.get(), kTop, rgb.get());
                } else {
                    FalseColorPixelsGatherAvx2(values.get(), kPixels, table.get(), kTop, rgb.get());
                }
                const auto elapsed = Clock::now() - start;
                if (elapsed < best[form]) best[form] = elapsed;
            }
        }
        return best[1] < best[0];
    }();
    return faster;
}

bool FalseColorArithmeticRange(int minDistance, int maxDistance, FalseColorDivisor* divisor) {
    const long long span = static_cast<long long>(maxDistance) - minDistance;
    if (minDistance < 0 || maxDistance > 65535 || span <= kFalseColorSteps || span % kFalseColorSteps == 0) {
        return false;
    }
    const unsigned long long m = ((static_cast<unsigned long long>(kFalseColorSteps) << 32) + span - 1) / span;
    divisor->high = static_cast<std::uint16_t>(m >> 16);
    divisor->low = static_cast<std::uint16_t>(m);
    return true;
}

bool CpuHasAvx512Vbmi() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return CpuHasAvx512() && __builtin_cpu_supports("avx512vbmi");
    }();
    return has;
#else
    return false;
#endif
}

int FalseColorTableTop(int maxDistance) {
    return maxDistance < kFirstScaledValue ? kFirstScaledValue
                                           : (maxDistance > kDepthValues ? kDepthValues : maxDistance);
}

void FalseColor(const std::uint16_t* depth, std::size_t count, int minDistance, int maxDistance,
                std::uint8_t* rgb, KernelPath path) {
    const int top = FalseColorTableTop(maxDistance);
    std::size_t i = 0;
    const KernelPath resolved = ResolveAvx512(path);
    FalseColorDivisor divisor;
    if (resolved != KernelPath::kBaseline && FalseColorArithmeticRange(minDistance, maxDistance, &divisor)) {
        // No table to build and no look-up per pixel; the last pixels of a
        // ragged end go through the per-pixel steps below.
        i = resolved == KernelPath::kAvx512 && CpuHasAvx512Vbmi()
                ? FalseColorArithmeticAvx512(depth, count, minDistance, maxDistance, divisor, rgb)
                : FalseColorArithmeticAvx2(depth, count, minDistance, maxDistance, divisor, rgb);
    } else if (count >= static_cast<std::size_t>(top)) {
        // Worth a table of every value's colour for this call.
        std::unique_ptr<std::uint32_t[]> table(new std::uint32_t[static_cast<std::size_t>(top) + 1]);
        BuildValueTable(table.get(), top, minDistance, maxDistance, path);
        if (Resolve(path) == KernelPath::kAvx2) {
            i = FalseColorGatherFaster() ? FalseColorPixelsGatherAvx2(depth, count, table.get(), top, rgb)
                                         : FalseColorPixelsAvx2(depth, count, table.get(), top, rgb);
        } else {
            // Each colour stored as four bytes (red first: x86-64 is little
            // endian), the fourth overwritten by the next pixel; the last
            // pixel is written byte by byte below.
            for (; i + 1 < count; ++i) {
                const std::uint32_t c = table[depth[i] < top ? depth[i] : top];
                std::memcpy(rgb + kBytesPerPixel * i, &c, sizeof c);
            }
        }
        for (; i < count; ++i) {
            const std::uint32_t c = table[depth[i] < top ? depth[i] : top];
            rgb[kBytesPerPixel * i + 0] = static_cast<std::uint8_t>(c);
            rgb[kBytesPerPixel * i + 1] = static_cast<std::uint8_t>(c >> 8);
            rgb[kBytesPerPixel * i + 2] = static_cast<std::uint8_t>(c >> 16);
        }
        return;
    }
    const std::uint32_t* steps = FalseColorTable();
    for (; i < count; ++i) {
        const unsigned short v = depth[i];
        const int entry = v == kSaturated ? kFalseColorSaturatedEntry
                          : v == kNoDepth ? kFalseColorNoDepthEntry
                                          : ScaleStep(v, minDistance, maxDistance) + 1;
        const std::uint32_t c = steps[entry];
        rgb[kBytesPerPixel * i + 0] = static_cast<std::uint8_t>(c);
        rgb[kBytesPerPixel * i + 1] = static_cast<std::uint8_t>(c >> 8);
        rgb[kBytesPerPixel * i + 2] = static_cast<std::uint8_t>(c >> 16);
    }
}

}  // namespace detail

void ReconstructionImpl::Convert2RGB(unsigned char** rgb, unsigned short* depth, int width,
                                     int height) {
    const std::size_t pixels = detail::CheckedCount(width, height);
    unsigned char* out = detail::NewImage<unsigned char>(width, height, kBytesPerPixel);
    detail::FalseColor(depth, pixels, m_customMinDistance, m_customMaxDistance, out);
    *rgb = out;
}

void ReconstructionImpl::GetColorBar(unsigned char** bar, int& count) {
    unsigned char* copy = new unsigned char[sizeof(color_map)];
    std::memcpy(copy, color_map, sizeof(color_map));
    *bar = copy;
    count = kColorBarEntries;
}

}  // namespace zebapi

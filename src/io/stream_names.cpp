// Names of streams, camera models and flip modes, and the raw frame layouts
// each stream delivers.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

#include "fail.h"
#include "zebreconstruction/io/stream.h"

namespace zebio {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char may hold for non-ASCII bytes.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One accepted spelling pair and the enum value it stands for. Names must be lower case, since
// ParseNamed lowers the input but not the table.
struct NamedValue {
    const char* name;
    const char* number;
    int value;
};

// Finds the entry whose name or number equals the lowered text, so "Dual" and "0" both select the
// first stream. Numbers are compared as text: "05" does not match "5". The list of accepted names
// grows as entries are passed over, so it is complete when the search fails; the message quotes
// the input in its original case.
int ParseNamed(const std::string& text, const std::string& origin, const char* kind, const NamedValue* table,
               std::size_t count) {
    const std::string key = Lower(text);
    std::string accepted;
    for (std::size_t i = 0; i < count; ++i) {
        if (key == table[i].name || key == table[i].number) return table[i].value;
        accepted += (i ? ", " : "") + std::string(table[i].name);
    }
    Fail(origin, "unknown " + std::string(kind) + " '" + text + "' (expected " + accepted + ")");
}

constexpr NamedValue kStreams[] = {
    {"dual", "0", zebapi::STREAM_VGA_DUAL_FREQ},
    {"single", "5", zebapi::STREAM_QVGA_SINGLE_FREQ},
};
constexpr NamedValue kDevices[] = {
    {"generic", "0", zebapi::DEVICE_MODEL_GENERIC},
    {"model1", "1", zebapi::DEVICE_MODEL_1},
    {"model4", "4", zebapi::DEVICE_MODEL_4},
};
constexpr NamedValue kFlips[] = {
    {"none", "0", zebapi::FLIP_NONE},
    {"vertical", "1", zebapi::FLIP_VERTICAL},
    {"horizontal", "2", zebapi::FLIP_HORIZONTAL},
    {"both", "3", zebapi::FLIP_BOTH},
};

// The reverse of ParseNamed, with the table size deduced from the array. A value outside the table
// comes back as its decimal number instead of failing.
template <std::size_t N>
std::string NameOf(const NamedValue (&table)[N], int value) {
    for (const NamedValue& entry : table)
        if (entry.value == value) return entry.name;
    return std::to_string(value);
}

// Raw samples per depth pixel of one plane: a 2 x 2 block.
constexpr int kSamplesPerPixel = 4;
// Planes per frame: a dual-frequency frame carries four, a single-frequency frame one.
constexpr int kDualPlanes = 4;
constexpr int kSinglePlanes = 1;
constexpr int kVgaWidth = 640, kVgaHeight = 480;
constexpr int kQvgaWidth = 320, kQvgaHeight = 240;

// Width and height count depth pixels, and each pixel covers a 2 x 2 block, hence the doubling:
// the VGA dual layout reads "9830400 bytes (4 planes of 1280 x 960)".
std::string Describe(const RawLayout& layout) {
    std::ostringstream text;
    text << layout.Bytes() << " bytes (" << layout.planes << (layout.planes == 1 ? " plane" : " planes") << " of "
         << 2 * layout.width << " x " << 2 * layout.height << ")";
    return text.str();
}

}  // namespace

zebapi::StreamType ParseStream(const std::string& text, const std::string& origin) {
    return static_cast<zebapi::StreamType>(ParseNamed(text, origin, "stream", kStreams, std::size(kStreams)));
}
zebapi::DeviceType ParseDevice(const std::string& text, const std::string& origin) {
    return static_cast<zebapi::DeviceType>(ParseNamed(text, origin, "device", kDevices, std::size(kDevices)));
}
zebapi::FlipMode ParseFlip(const std::string& text, const std::string& origin) {
    return static_cast<zebapi::FlipMode>(ParseNamed(text, origin, "flip mode", kFlips, std::size(kFlips)));
}
std::string StreamName(zebapi::StreamType stream) { return NameOf(kStreams, stream); }
std::string DeviceName(zebapi::DeviceType device) { return NameOf(kDevices, device); }
std::string FlipName(zebapi::FlipMode flip) { return NameOf(kFlips, flip); }

// The first factor is widened before multiplying, so the whole product is computed in std::size_t.
// VGA dual gives 4 * 4 * 640 * 480 = 4915200 samples, two bytes each.
std::size_t RawLayout::Samples() const {
    return static_cast<std::size_t>(planes) * kSamplesPerPixel * static_cast<std::size_t>(width) *
           static_cast<std::size_t>(height);
}
std::size_t RawLayout::Bytes() const { return Samples() * sizeof(std::uint16_t); }

// A dual-frequency stream has two possible sizes, 9830400 and 2457600 bytes; the single-frequency
// stream has one, 614400. A value other than the single-frequency one gets the dual layouts.
std::vector<RawLayout> LayoutsOf(zebapi::StreamType stream) {
    if (stream == zebapi::STREAM_QVGA_SINGLE_FREQ) return {{kQvgaWidth, kQvgaHeight, kSinglePlanes}};
    return {{kVgaWidth, kVgaHeight, kDualPlanes}, {kQvgaWidth, kQvgaHeight, kDualPlanes}};
}

// The byte count alone identifies the layout, so the layouts of one stream must keep different
// sizes; otherwise the first would hide the second. The match is exact: an empty, truncated or
// padded file is refused with every size the stream allows.
RawLayout InferLayout(zebapi::StreamType stream, std::uint64_t bytes, const std::string& path) {
    const std::vector<RawLayout> layouts = LayoutsOf(stream);
    std::string expected;
    for (const RawLayout& layout : layouts) {
        if (layout.Bytes() == bytes) return layout;
        expected += (expected.empty() ? "" : " or ") + Describe(layout);
    }
    Fail(path, "wrong size for a " + StreamName(stream) + "-frequency frame: " + std::to_string(bytes) +
                   " bytes, expected " + expected);
}

}  // namespace zebio

// The legend palette: every entry of the exported table, and the copy that
// GetColorBar hands out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

// The palette as the viewer's legend lists it: entries 0 to 359, twelve per
// row, red-green-blue as six hexadecimal digits.
const char* const kPaletteRows[] = {
    "800000 800000 800000 7e0000 8b0000 910000 8f0000 8f0000 8d0000 980000 a10000 9f0000",
    "9f0000 9f0000 9d0000 a80000 b10000 af0000 af0000 af0000 ad0000 b80000 c10000 bf0000",
    "bf0000 bd0000 c60000 d10000 cf0000 cf0000 cf0000 cd0000 d60000 e10000 df0000 df0000",
    "dd0000 e30000 f10000 ef0000 ef0000 ef0000 ed0000 f30000 ff0000 ff0000 ff0000 ff0000",
    "ff0000 ff0400 ff1200 ff1000 ff1000 ff0f00 ff1300 ff2100 ff2000 ff2000 ff2000 ff1f00",
    "ff2300 ff3100 ff3000 ff3000 ff3000 ff2f00 ff3300 ff4100 ff4000 ff4000 ff4000 ff4100",
    "ff4f00 ff5000 ff5000 ff5000 ff5000 ff5100 ff5f00 ff6000 ff6000 ff6000 ff6000 ff6100",
    "ff6f00 ff7000 ff7000 ff7000 ff6f00 ff7d00 ff8100 ff8000 ff8000 ff8000 ff7f00 ff8d00",
    "ff9000 ff8f00 ff8f00 ff8f00 ff8e00 ff9c00 ffa000 ff9f00 ff9f00 ff9d00 ffab00 ffb100",
    "ffaf00 ffaf00 ffaf00 ffad00 ffbb00 ffc100 ffbf00 ffbf00 ffbd00 ffc800 ffd100 ffcf00",
    "ffcf00 ffcf00 ffcd00 ffd800 ffe100 ffdf00 ffdf00 ffdf00 ffdd00 ffe800 fff100 ffef00",
    "ffef00 ffed00 fff600 ffff00 ffff00 ffff00 ffff00 ffff00 f8ff07 edff12 efff10 efff10",
    "efff10 f1ff0e e8ff17 ddff22 dfff20 dfff20 e1ff1e dbff24 cdff32 cfff30 cfff30 cfff30",
    "d1ff2e cbff34 bdff42 bfff40 bfff40 bfff40 c1ff3e bbff44 adff52 afff50 afff50 b0ff4f",
    "acff53 9eff61 9fff60 9fff60 9fff60 a0ff5f 9cff63 8eff71 8fff70 8fff70 8fff70 90ff6f",
    "8dff73 7fff81 80ff80 80ff80 80ff80 7fff81 71ff8e 70ff8f 70ff8f 70ff8f 70ff8f 6fff90",
    "61ff9e 60ff9f 60ff9f 60ff9f 61ff9e 53ffac 4fffb0 50ffaf 50ffaf 50ffaf 51ffae 43ffbc",
    "3fffc0 40ffbf 40ffbf 40ffbf 41ffbe 33ffcc 2fffd0 30ffcf 30ffcf 32ffcd 24ffdb 1effe1",
    "20ffdf 20ffdf 20ffdf 22ffdd 14ffeb 0efff1 10ffef 10ffef 10ffef 12ffed 04fffb 00ffff",
    "00ffff 00ffff 00ffff 00f6ff 00edff 00efff 00efff 00efff 00f1ff 00e6ff 00ddff 00dfff",
    "00dfff 00dfff 00e1ff 00d6ff 00cdff 00cfff 00cfff 00d1ff 00c8ff 00bdff 00bfff 00bfff",
    "00bfff 00c1ff 00b8ff 00adff 00afff 00afff 00b1ff 00abff 009dff 009fff 009fff 009fff",
    "00a1ff 009bff 008dff 008fff 008fff 008fff 0091ff 008bff 007eff 0080ff 0080ff 0081ff",
    "007dff 006fff 0070ff 0070ff 0070ff 0071ff 006dff 005fff 0060ff 0060ff 0060ff 0061ff",
    "005dff 004fff 0050ff 0050ff 0050ff 004fff 0041ff 0040ff 0040ff 0040ff 0040ff 003fff",
    "0031ff 0030ff 0030ff 0030ff 0030ff 002fff 0021ff 0020ff 0020ff 0020ff 0021ff 0013ff",
    "000fff 0010ff 0010ff 0010ff 0011ff 0003ff 0000ff 0000ff 0000ff 0000ff 0000ff 0000f2",
    "0000ee 0000ef 0000ef 0000f1 0000e3 0000dd 0000df 0000df 0000df 0000e1 0000d3 0000cd",
    "0000cf 0000cf 0000d1 0000c6 0000bd 0000bf 0000bf 0000bf 0000c1 0000b6 0000ad 0000af",
    "0000af 0000af 0000b1 0000a6 00009d 00009f 00009f 0000a1 000098 00008d 00008f 00008f",
};

// Flattens the rows into red, green, blue bytes in entry order, the same order as color_map.
// Thirty rows of twelve entries give 360 entries, or 1080 bytes.
std::vector<unsigned char> ParsePalette() {
    std::vector<unsigned char> bytes;
    for (const char* row : kPaletteRows) {
        std::istringstream in(row);
        std::string entry;
        // Extraction skips the spaces and fails at the end of the row, which ends the loop.
        while (in >> entry) {
            // Base 16 is passed explicitly because the digits have no 0x prefix.
            const unsigned long rgb = std::stoul(entry, nullptr, 16);
            // The casts keep the low 8 bits, so no masks are needed: for ff1200 the shifts give
            // ff, then ff12 cut to 12, then 00.
            bytes.push_back(static_cast<unsigned char>(rgb >> 16));
            bytes.push_back(static_cast<unsigned char>(rgb >> 8));
            bytes.push_back(static_cast<unsigned char>(rgb));
        }
    }
    return bytes;
}

// Compares the table byte by byte, so a failure points to the entry and the channel that differ.
TEST(ColorBar, ExportedTableHoldsEveryEntry) {
    const std::vector<unsigned char> expected = ParsePalette();
    // Must hold before the loop, which indexes color_map with the length of the parsed palette.
    // sizeof gives the length of the whole table because color_map is an array and its elements
    // are bytes.
    ASSERT_EQ(expected.size(), sizeof(zebapi::color_map));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // ASSERT stops at the first difference instead of reporting up to 1080 of them. Byte 13,
        // for example, is reported as entry 4 byte 1, its green value.
        ASSERT_EQ(zebapi::color_map[i], expected[i])
            << "entry " << i / 3 << " byte " << i % 3;
    }
}

// GetColorBar allocates the buffer and passes it out through the pointer. Two calls are needed to
// show that each one gets memory of its own, filled from the unchanged table.
TEST(ColorBar, HandsOutAFreshCopyOfThe360Entries) {
    auto impl = std::make_unique<zebapi::ReconstructionImpl>();
    unsigned char* first = nullptr;
    // Starts at a value that cannot be right, so the 360 must have been written by the call.
    int count = -1;
    impl->GetColorBar(&first, count);
    EXPECT_EQ(count, 360);
    // ASSERT, because the comparisons and the memset below go through this pointer.
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, zebapi::color_map);
    // 1080 is 360 entries of 3 bytes. The vector returned by ParsePalette lives until the end of
    // the full expression, so its data stays valid during the comparison.
    EXPECT_EQ(std::memcmp(first, ParsePalette().data(), 1080), 0);

    // Scribbling on the copy changes neither the table nor the next copy.
    std::memset(first, 0x55, 1080);
    unsigned char* second = nullptr;
    // The first copy is still allocated at this point. Freed earlier, its address could be handed
    // out again, and the check that the pointers differ could fail for no reason.
    impl->GetColorBar(&second, count);
    EXPECT_NE(second, first);
    EXPECT_EQ(std::memcmp(second, ParsePalette().data(), 1080), 0);
    // The exported table is compared as well, since a write through the first pointer would have
    // reached it if that pointer had led into the table.
    EXPECT_EQ(std::memcmp(zebapi::color_map, ParsePalette().data(), 1080), 0);
    // The caller owns each copy and releases it with delete[], the array form.
    delete[] first;
    delete[] second;
}

}  // namespace

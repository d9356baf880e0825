// The calibration records: binary layout (field order and widths are part of
// the interface), member-wise copies including the text, and Pb2Structrue.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::CameraCalibrationParam;
using zebapi::Intrinsics;

// Pins the memory layout of the two calibration records, then their default values, their copies
// and the way Pb2Structrue splits a record into two lens outputs. The layout tests compare real
// offsets and sizes with written-out tables. The value tests share member lists: FilledRecord
// writes through kLensFloats and ArraysOf, and ExpectSameRecord reads back through the same two. A
// new record member therefore has to be added to those lists, or to the scalar lines beside them,
// before the copy tests can notice it. The parameterised suite at the end converts one filled
// record per frame size, on an instance of its own.
TEST(Records, IntrinsicsLayoutIsElevenFloatsThenTwoInt32) {
    static_assert(std::is_standard_layout<Intrinsics>::value, "plain record");
    // 11 floats and 2 integers give 44 + 8 = 52 bytes, the same 52 that the calibration test below
    // expects for each embedded lens.
    static_assert(sizeof(Intrinsics) == 11 * 4 + 2 * 4, "13 fields of 4 bytes, no padding");
    const struct {
        const char* name;
        std::size_t offset;
    } fields[] = {
        {"aux0", offsetof(Intrinsics, aux0)}, {"aux1", offsetof(Intrinsics, aux1)},
        {"k1", offsetof(Intrinsics, k1)},     {"k2", offsetof(Intrinsics, k2)},
        {"p1", offsetof(Intrinsics, p1)},     {"p2", offsetof(Intrinsics, p2)},
        {"k3", offsetof(Intrinsics, k3)},     {"fx", offsetof(Intrinsics, fx)},
        {"fy", offsetof(Intrinsics, fy)},     {"cx", offsetof(Intrinsics, cx)},
        {"cy", offsetof(Intrinsics, cy)},     {"width", offsetof(Intrinsics, width)},
        {"height", offsetof(Intrinsics, height)},
    };
    // The position in the table is the expected slot, so entries must stay in declaration order:
    // k1 is entry 2 and must sit at byte 8, height is entry 12 and must sit at byte 48.
    for (std::size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(fields[i].offset, 4 * i) << fields[i].name;
    // Offsets and sizes cannot tell an integer from a float, since both take 4 bytes. The types
    // are therefore checked where they change: cy is the last float and width the first integer.
    static_assert(std::is_same<decltype(Intrinsics::width), std::int32_t>::value, "int32");
    static_assert(std::is_same<decltype(Intrinsics::cy), float>::value, "float");
}

// The calibration record holds a std::string, so its layout is checked by
// address order and member sizes rather than offsetof.
TEST(Records, CalibrationFieldsInDeclaredOrderAndWidths) {
    CameraCalibrationParam r;
    // Gives the distance in bytes from the start of r, so it is meaningful only for members of
    // this one object. Array members are passed without an ampersand because they decay to the
    // address of their first element.
    const auto at = [&r](const void* field) {
        return static_cast<const char*>(field) - reinterpret_cast<const char*>(&r);
    };
    const struct {
        const char* name;
        std::ptrdiff_t offset;
        std::size_t size;
        // Written as plain numbers rather than taken from the member, so that a table shortened
        // from 256 entries fails. Only the text uses sizeof, because the size of std::string
        // depends on the standard library.
        std::size_t expectedSize;
    } fields[] = {
        {"header0", at(&r.header0), sizeof r.header0, 4},
        {"header1", at(&r.header1), sizeof r.header1, 4},
        {"label", at(&r.label), sizeof r.label, sizeof(std::string)},
        {"depthIntrinsics", at(&r.depthIntrinsics), sizeof r.depthIntrinsics, 52},
        {"colorIntrinsics", at(&r.colorIntrinsics), sizeof r.colorIntrinsics, 52},
        {"offset1", at(&r.offset1), sizeof r.offset1, 4},
        {"offset2", at(&r.offset2), sizeof r.offset2, 4},
        {"auxValue", at(&r.auxValue), sizeof r.auxValue, 4},
        {"wigglingCount1", at(&r.wigglingCount1), sizeof r.wigglingCount1, 4},
        {"wigglingTable1", at(r.wigglingTable1), sizeof r.wigglingTable1, 256 * 4},
        {"wigglingCount2", at(&r.wigglingCount2), sizeof r.wigglingCount2, 4},
        {"wigglingTable2", at(r.wigglingTable2), sizeof r.wigglingTable2, 256 * 4},
        {"fppn1", at(r.fppn1), sizeof r.fppn1, 6 * 4},
        {"fppn2", at(r.fppn2), sizeof r.fppn2, 6 * 4},
        {"auxCoeffs1", at(r.auxCoeffs1), sizeof r.auxCoeffs1, 4 * 4},
        {"auxCoeffs2", at(r.auxCoeffs2), sizeof r.auxCoeffs2, 4 * 4},
        {"auxInt", at(&r.auxInt), sizeof r.auxInt, 4},
        {"auxMatrix", at(r.auxMatrix), sizeof r.auxMatrix, 12 * 4},
        {"rotation", at(r.rotation), sizeof r.rotation, 9 * 4},
        {"translation", at(r.translation), sizeof r.translation, 3 * 4},
        {"extrinsicAdjustCount", at(&r.extrinsicAdjustCount), sizeof r.extrinsicAdjustCount, 4},
        {"extrinsicAdjust", at(r.extrinsicAdjust), sizeof r.extrinsicAdjust, 256 * 4},
        {"spareCount", at(&r.spareCount), sizeof r.spareCount, 4},
        {"spareTable", at(r.spareTable), sizeof r.spareTable, 256 * 4},
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(fields[i].size, fields[i].expectedSize) << fields[i].name;
        // Every field after the text follows its predecessor with no gap
        // (all are 4-byte aligned); the text may be preceded by padding.
        if (i > 0) {
            // First byte after the preceding member. With header0 at 0 and 4 bytes wide, header1
            // must start at exactly 4, while label may start at 8 or later.
            const std::ptrdiff_t end = fields[i - 1].offset + std::ptrdiff_t(fields[i - 1].size);
            // The std::string makes this compare characters; == between two const char pointers
            // would compare addresses.
            if (std::string(fields[i].name) == "label")
                EXPECT_GE(fields[i].offset, end) << fields[i].name;
            else
                EXPECT_EQ(fields[i].offset, end) << fields[i].name;
        }
    }
}

// The eleven float members of a lens record, in declaration order.
float Intrinsics::*const kLensFloats[] = {
    &Intrinsics::aux0, &Intrinsics::aux1, &Intrinsics::k1, &Intrinsics::k2,
    &Intrinsics::p1,   &Intrinsics::p2,   &Intrinsics::k3, &Intrinsics::fx,
    &Intrinsics::fy,   &Intrinsics::cx,   &Intrinsics::cy,
};

// A view of one array member. The pointer leads into the record given to ArraysOf and owns
// nothing, so it is valid only while that record lives, and a write through it changes the record.
struct FloatArray {
    const char* name;
    float* data;
    // Counts floats, not bytes. The loops use it as their bound, so a value above the declared
    // length would run past the member.
    int size;
};

// Every inline float array of a record with its declared length.
std::vector<FloatArray> ArraysOf(CameraCalibrationParam& r) {
    // The order matters to both users of the list: FilledRecord numbers the elements in this
    // order, and ExpectSameRecord pairs entry k of one record with entry k of the other.
    return {
        {"wigglingTable1", r.wigglingTable1, 256}, {"wigglingTable2", r.wigglingTable2, 256},
        {"fppn1", r.fppn1, 6},                     {"fppn2", r.fppn2, 6},
        {"auxCoeffs1", r.auxCoeffs1, 4},           {"auxCoeffs2", r.auxCoeffs2, 4},
        {"auxMatrix", r.auxMatrix, 12},            {"rotation", r.rotation, 9},
        {"translation", r.translation, 3},         {"extrinsicAdjust", r.extrinsicAdjust, 256},
        {"spareTable", r.spareTable, 256},
    };
}

// Field-by-field comparison (the record has no operator==), floats bit for bit.
void ExpectSameRecord(const CameraCalibrationParam& a, const CameraCalibrationParam& b) {
    EXPECT_EQ(zebtest::RecordDifference(a, b), "");
}

TEST(Records, DefaultRecordIsAllZeroWithEmptyLabel) {
    // Declared without an initialiser on purpose: the zeros have to come from the record type
    // itself. Adding braces here could hide a member that has no default.
    CameraCalibrationParam r;
    EXPECT_TRUE(r.label.empty());
    for (std::int32_t v : {r.header0, r.header1, r.wigglingCount1, r.wigglingCount2, r.auxInt,
                           r.extrinsicAdjustCount, r.spareCount})
        EXPECT_EQ(v, 0);
    for (float v : {r.offset1, r.offset2, r.auxValue}) EXPECT_EQ(v, 0.0f);
    for (const Intrinsics* lens : {&r.depthIntrinsics, &r.colorIntrinsics}) {
        for (auto field : kLensFloats) EXPECT_EQ(lens->*field, 0.0f);
        EXPECT_EQ(lens->width, 0);
        EXPECT_EQ(lens->height, 0);
    }
    for (const FloatArray& a : ArraysOf(r))
        for (int i = 0; i < a.size; ++i) EXPECT_EQ(a.data[i], 0.0f) << a.name << "[" << i << "]";
}

// Copy construction, copy assignment and pass-by-value all copy every field,
// the carried ones and the text included, and the copy is independent.
TEST(Records, CopiesAreMemberWiseAndDeep) {
    const CameraCalibrationParam source = zebtest::FilledRecord(3u);
    const CameraCalibrationParam defaultSource;

    CameraCalibrationParam constructed(source);
    ExpectSameRecord(constructed, source);

    CameraCalibrationParam assigned = zebtest::FilledRecord(9u);
    assigned = source;
    ExpectSameRecord(assigned, source);

    CameraCalibrationParam assignedDefault = zebtest::FilledRecord(5u);
    assignedDefault = defaultSource;
    ExpectSameRecord(assignedDefault, defaultSource);

    // The text is owned by each copy.
    CameraCalibrationParam original = zebtest::FilledRecord(4u);
    CameraCalibrationParam copy = original;
    const std::string before = copy.label;
    original.label[0] = 'C';
    original.label += " changed";
    original.rotation[4] = 99.0f;
    EXPECT_EQ(copy.label, before);
    EXPECT_NE(copy.rotation[4], 99.0f);
}

// Pb2Structrue: lens coefficients from the record, aux fields zeroed, depth size
// from the last frame (not from the record), colour size from the record.
struct Pb2Case {
    int frameWidth;
    int frameHeight;
};

class Pb2Structrue : public ::testing::TestWithParam<Pb2Case> {};

TEST_P(Pb2Structrue, CopiesLensesAndTakesDepthSizeFromLastFrame) {
    const Pb2Case c = GetParam();
    zebapi::ReconstructionImpl object;  // a private instance, not the shared one
    zebapi::ReconstructionImpl* impl = &object;
    impl->m_width = c.frameWidth;
    impl->m_height = c.frameHeight;
    CameraCalibrationParam record = zebtest::FilledRecord(2u);
    record.depthIntrinsics.aux0 = 11.0f;
    record.depthIntrinsics.aux1 = -12.0f;
    record.colorIntrinsics.aux0 = 13.0f;
    record.colorIntrinsics.aux1 = 14.0f;
    record.depthIntrinsics.width = 320;
    record.depthIntrinsics.height = 240;
    record.colorIntrinsics.width = 1921;
    record.colorIntrinsics.height = 1079;

    Intrinsics depth, color;
    // Outputs start with garbage that must all be overwritten.
    for (Intrinsics* out : {&depth, &color})
        for (auto field : kLensFloats) out->*field = -777.0f;
    depth.width = depth.height = color.width = color.height = -1;

    zebapi::Reconstruction* asInterface = impl;
    asInterface->Pb2Structrue(depth, color, record);

    const struct {
        const Intrinsics& out;
        const Intrinsics& in;
        const char* name;
    } lenses[] = {{depth, record.depthIntrinsics, "depth"}, {color, record.colorIntrinsics, "color"}};
    for (const auto& l : lenses) {
        EXPECT_EQ(l.out.aux0, 0.0f) << l.name;
        EXPECT_EQ(l.out.aux1, 0.0f) << l.name;
        // k1 .. cy bit for bit (the fixture's colour fx is not a number).
        for (std::size_t f = 2; f < std::size(kLensFloats); ++f) {
            const float out = l.out.*kLensFloats[f], in = l.in.*kLensFloats[f];
            EXPECT_TRUE(std::memcmp(&out, &in, sizeof out) == 0) << l.name << " float field " << f;
        }
    }
    EXPECT_EQ(depth.width, c.frameWidth);
    EXPECT_EQ(depth.height, c.frameHeight);
    EXPECT_EQ(color.width, 1921);
    EXPECT_EQ(color.height, 1079);
    // Reading the record changes nothing in the instance.
    EXPECT_EQ(impl->m_width, c.frameWidth);
    EXPECT_TRUE(impl->m_calib.label.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, Pb2Structrue,
                         ::testing::Values(Pb2Case{0, 0},       // fresh instance
                                           Pb2Case{640, 480},   // after a VGA frame
                                           Pb2Case{320, 240})); // after a binned frame

}  // namespace

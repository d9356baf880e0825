// Whether a calibration is physically usable: each value that ruins frames
// is reported by field as an error, each likely mistake as a warning, and a
// sound calibration gives no finding at all.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/calibration_fixtures.h"
#include "zebreconstruction/io/calibration_file.h"

namespace {

using zebio::CalibrationFinding;
using zebio::CalibrationSet;
using Severity = CalibrationFinding::Severity;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A sound calibration of a 640 x 480 camera and its binned record.
CalibrationSet Sound() {
    // Callers get a fresh set each time and may spoil it freely. Device and stream stay unset,
    // which matters for the checks that depend on the image size.
    const zebtest::CalibrationPair pair = zebtest::DualFreqCalibration();
    CalibrationSet set;
    set.binned = pair.binned;
    set.full = pair.full;
    return set;
}

// One line per finding and an empty string for none, so comparing with "" prints the unexpected
// findings when a test fails.
std::string Describe(const std::vector<CalibrationFinding>& findings) {
    std::string text;
    for (const CalibrationFinding& f : findings) text += zebio::FormatFinding(f) + "\n";
    return text;
}

TEST(CalibrationCheck, ASoundCalibrationHasNoFindings) {
    EXPECT_EQ(Describe(zebio::CheckCalibration(Sound())), "");
    // No colour lens (fx 0 or not a number) selects the built-in one.
    CalibrationSet set = Sound();
    set.full.colorIntrinsics = {};
    // Only fx changes here and the other lens fields keep their values, so fx alone must decide
    // that the lens is absent.
    set.binned.colorIntrinsics.fx = kNaN;
    EXPECT_EQ(Describe(zebio::CheckCalibration(set)), "");
}

// A row damages one value of a sound set and states the single finding that must result.
struct Case {
    const char* name;
    std::function<void(CalibrationSet&)> spoil;
    const char* field;
    Severity severity;
    // Matched as a substring, so a row pins down the telling part of the message and not its full
    // wording.
    const char* says;  // part of the message
};

// Several rows sit right at a limit: cx = 640 is just past the last column, 639, of a 640-pixel
// image, and a count of 257 is one more than the 256 entries allowed. An offset of -50 is taken as
// metres, hence -50000 mm in the message, while 1.5 gives only a warning. ColorLensHalfGiven keeps
// fx set, so the lens counts as present and its zero fy is an error instead of selecting the
// built-in lens.
const Case kCases[] = {
    {"DepthFxNaN", [](CalibrationSet& s) { s.full.depthIntrinsics.fx = kNaN; }, "full.depthIntrinsics.fx",
     Severity::kError, "nan is not a focal length"},
    {"DepthFxZero", [](CalibrationSet& s) { s.full.depthIntrinsics.fx = 0; }, "full.depthIntrinsics.fx",
     Severity::kError, "no frame gets a depth"},
    {"DepthFyNegative", [](CalibrationSet& s) { s.binned.depthIntrinsics.fy = -262; }, "binned.depthIntrinsics.fy",
     Severity::kError, "-262 is not a focal length"},
    {"PrincipalPointOutside", [](CalibrationSet& s) { s.full.depthIntrinsics.cx = 640; }, "full.depthIntrinsics.cx",
     Severity::kError, "outside the 640-pixel image"},
    {"BinnedPointOnTheFullGrid", [](CalibrationSet& s) { s.binned.depthIntrinsics.cy = 241.2f; },
     "binned.depthIntrinsics.cy", Severity::kError, "outside the 240-pixel image"},
    {"OffsetMeantInMillimetres", [](CalibrationSet& s) { s.full.offset1 = -50; }, "full.offset1", Severity::kError,
     "read as metres (-50000 mm), beyond the range of any modulation frequency: every depth is wrong; for -50 mm write -0.05"},
    {"OffsetOfMetres", [](CalibrationSet& s) { s.binned.offset1 = 1.5f; }, "binned.offset1", Severity::kWarning,
     "read as metres (1500 mm), an unusually large offset"},
    {"OffsetNotFinite", [](CalibrationSet& s) { s.full.offset2 = std::numeric_limits<float>::infinity(); },
     "full.offset2", Severity::kError, "inf is not a finite number"},
    {"CountOverTable", [](CalibrationSet& s) { s.full.wigglingCount2 = 257; }, "full.wigglingCount2",
     Severity::kError, "257 is outside 0..256"},
    {"CountNegative", [](CalibrationSet& s) { s.full.extrinsicAdjustCount = -1; }, "full.extrinsicAdjustCount",
     Severity::kError, "-1 is outside 0..256"},
    {"WigglingEntryNaN", [](CalibrationSet& s) { s.full.wigglingTable1[2] = kNaN; }, "full.wigglingTable1[2]",
     Severity::kError, "not a finite number"},
    {"RotationNaN", [](CalibrationSet& s) { s.binned.rotation[4] = kNaN; }, "binned.rotation[4]", Severity::kError,
     "not a finite number"},
    {"ColorLensHalfGiven", [](CalibrationSet& s) { s.full.colorIntrinsics.fy = 0; }, "full.colorIntrinsics.fy",
     Severity::kError, "0 is not a focal length"},
    {"ColorPointOutside", [](CalibrationSet& s) { s.full.colorIntrinsics.cy = 1080; }, "full.colorIntrinsics.cy",
     Severity::kError, "outside the 1080-pixel image"},
};

class CalibrationCheckCase : public testing::TestWithParam<Case> {};

TEST_P(CalibrationCheckCase, IsReportedByField) {
    const Case& c = GetParam();
    CalibrationSet set = Sound();
    c.spoil(set);
    const std::vector<CalibrationFinding> findings = zebio::CheckCalibration(set);
    // Exactly one finding is required, so a spoiled value may not set off follow-on reports about
    // other fields. The assertion is fatal because the lines below index the first element.
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].field, c.field);
    EXPECT_EQ(findings[0].severity, c.severity);
    EXPECT_NE(findings[0].message.find(c.says), std::string::npos) << findings[0].message;
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test,
    // for example for "full.offset1: error: ".
    EXPECT_EQ(zebio::FormatFinding(findings[0]).rfind(std::string(c.field) +
                                                          (c.severity == Severity::kError ? ": error: " : ": warning: "),
                                                      0),
              0u);
}

// The row names become part of the test names, so they have to be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CalibrationCheckCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationCheck, TheImageOfARecordWithoutASizeFollowsTheStream) {
    // The single-frequency stream's tables are 320 x 240: a principal point
    // row of 241.2 is outside them, though inside a 480-row image.
    CalibrationSet set = Sound();
    // Zero width and height mean the record states no size, which leaves the stream to decide
    // which image the principal point is checked against.
    set.full.depthIntrinsics.width = set.full.depthIntrinsics.height = 0;
    set.full.depthIntrinsics.cx = 300.5f;  // inside both images
    set.full.depthIntrinsics.cy = 241.2f;
    // With no stream chosen, row 241.2 is accepted, so the check is not using 240 rows at this
    // point.
    EXPECT_EQ(Describe(zebio::CheckCalibration(set)), "");
    // The record itself is unchanged; choosing the stream alone turns the same row into an error.
    // Column 300.5 still fits in 320, so cy is the only field reported.
    set.stream = zebapi::STREAM_QVGA_SINGLE_FREQ;
    const std::vector<CalibrationFinding> findings = zebio::CheckCalibration(set);
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].field, "full.depthIntrinsics.cy");
}

}  // namespace

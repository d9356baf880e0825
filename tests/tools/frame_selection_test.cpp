// The --frames ranges, and the ticks and labels of the false-colour legend.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frame_selection.h"
#include "legend.h"
#include "tool_error.h"

namespace {

// Checks which frame positions a range text selects and which ticks a legend gets for a depth
// interval. The range tests go through one helper that parses the text and applies it to a frame
// count, so a bad text and a range that selects nothing both surface as ToolError. The legend test
// works from a table and needs no files.
std::vector<std::size_t> Select(const std::string& text, std::size_t count) {
    return zebrecon::SelectFrames(zebrecon::ParseFrameRange(text), count, text);
}

TEST(FrameRange, SelectsPositionsFromFirstToLastIncludedByStep) {
    const struct {
        const char* text;
        std::size_t count;
        // In the last row the end and the step are the largest 64-bit number; stepping on from 0
        // must not wrap round to a small position.
        std::vector<std::size_t> expected;
    } cases[] = {
        {"0:2", 10, {0, 1, 2}},
        {"3", 10, {3}},
        {"7:", 10, {7, 8, 9}},
        {":1", 10, {0, 1}},
        {"1:9:4", 10, {1, 5, 9}},
        {"1:8:4", 10, {1, 5}},
        {"::5", 12, {0, 5, 10}},
        {":", 3, {0, 1, 2}},
        {"8:20", 10, {8, 9}},  // LAST past the end stops at the end
        {"0:18446744073709551615:18446744073709551615", 3, {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Select(c.text, c.count), c.expected) << c.text;
}

TEST(FrameRange, RefusesMalformedAndEmptyRanges) {
    for (const char* text : {"", "a:b", "1:2:3:4", "-1:5", "1.5", "3:1", "0:5:0", " 1:2", "99999999999999999999"})
        EXPECT_THROW(Select(text, 10), zebrecon::ToolError) << "'" << text << "'";
    // The text is well formed, but ten frames end at position 9, so the refusal depends on the
    // count.
    try {
        Select("10:12", 10);
        FAIL() << "a range past the last frame was accepted";
    } catch (const zebrecon::ToolError& e) {
        EXPECT_EQ(std::string(e.what()), "--frames 10:12: selects no frame: the inputs hold 10 frames (0..9)");
    }
}

TEST(Legend, LabelsTellTheEndsApartAndTicksFallOnRoundSteps) {
    const struct {
        // Millimetres, while the labels are in metres. Ends off the round steps are kept: 1234 to
        // 1300 starts at 1.234 and goes on at 1.240.
        int min, max;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 7500, {"0.0 m", "1.0 m", "2.0 m", "3.0 m", "4.0 m", "5.0 m", "6.0 m", "7.0 m", "7.5 m"}},
        {500, 3000, {"0.5 m", "1.0 m", "1.5 m", "2.0 m", "2.5 m", "3.0 m"}},
        {3000, 3001, {"3.000 m", "3.001 m"}},
        {3000, 3010, {"3.000 m", "3.002 m", "3.004 m", "3.006 m", "3.008 m", "3.010 m"}},
        {1234, 1300, {"1.234 m", "1.240 m", "1.250 m", "1.260 m", "1.270 m", "1.280 m", "1.290 m", "1.300 m"}},
        {0, 65535, {"0.000 m", "10.000 m", "20.000 m", "30.000 m", "40.000 m", "50.000 m", "60.000 m", "65.535 m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.max));
        const std::vector<zebrecon::LegendTick> ticks = zebrecon::LegendTicks(c.min, c.max);
        std::vector<std::string> labels;
        for (const auto& tick : ticks) labels.push_back(tick.label);
        EXPECT_EQ(labels, c.labels);
        // Stops here on an empty list, where front() and back() would be undefined.
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front().mm, c.min);
        EXPECT_EQ(ticks.back().mm, c.max);
        // Strictly rising values rule out a double tick where an end is itself a round step, as
        // 3000 is in 500 to 3000.
        for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i - 1].mm, ticks[i].mm);
    }
}

}  // namespace

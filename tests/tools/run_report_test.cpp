// The JSON summary quotes whatever a path or an error message holds.
#include <gtest/gtest.h>

#include <string>

#include "run_report.h"

namespace {

TEST(RunJson, StringsAreEscapedAsJsonRequires) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"rec/frame_0000.raw", "\"rec/frame_0000.raw\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\frames", "\"C:\\\\frames\""},
        {"two\nlines\ttab\r", "\"two\\nlines\\ttab\\r\""},
        {std::string("bell\x07 nul") + '\0' + "end", "\"bell\\u0007 nul\\u0000end\""},
        {"\x1f", "\"\\u001f\""},
        {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // UTF-8 passes unchanged
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(zebrecon::JsonString(c.text), c.json) << c.text;
}

}  // namespace

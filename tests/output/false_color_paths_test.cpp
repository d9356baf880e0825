// The fast false-colour kernel against the per-pixel reference on every kernel
// path: every 16-bit depth value over ranges that are ordinary, inverted,
// degenerate, negative and at the ends of the int range, at lengths that
// leave remainders of the vector steps; the forms that compute the colour
// from the value over many more spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "output/false_color.h"
#include "support/path_tests.h"

namespace {

using zebapi::detail::KernelPath;

class FalseColorPaths : public zebtest::PathTest {};

TEST_P(FalseColorPaths, EveryValueAndRangeEqualsTheReference) {
    struct Range {
        int min, max;
    };
    const Range ranges[] = {{0, 7500},       {1000, 2000},   {1000, 1000}, {2000, 1000},
                            {-5000, 3},      {0, 0},         {INT_MIN, INT_MAX},
                            {INT_MAX, INT_MIN}, {65535, 65535}, {7, 65534},
                            // computed without a table: the shortest span, the
                            // longest, the top value 65535; then spans of 1021
                            // steps and their multiples, which take the table
                            {0, 1022},       {3, 65535},     {64513, 65535}, {500, 1521},
                            {0, 2042},       {2, 3065},      {-1, 7500},     {0, 65536}};
    std::vector<std::uint16_t> all(65536 + 13);  // every value, then a ragged tail
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i * 40503u);
    for (std::size_t i = 0; i < 65536; ++i) all[i] = static_cast<std::uint16_t>(i);
    for (const Range& r : ranges) {
        for (std::size_t count : {all.size(), std::size_t{7}, std::size_t{9}, std::size_t{0}}) {
            std::vector<std::uint8_t> expected(3 * count + 1, 0xA5), actual;
            zebapi::detail::FalseColorReference(all.data(), count, r.min, r.max, expected.data());
            actual.assign(3 * count + 1, 0xA5);  // the byte past the end stays untouched
            zebapi::detail::FalseColor(all.data(), count, r.min, r.max, actual.data(), Path());
            EXPECT_EQ(actual, expected) << r.min << " .. " << r.max << " count " << count;
        }
    }
}

// Both AVX2 pixel loops (single loads, gathers) against what they are for:
// pixel i becomes the three low bytes of table[min(depth[i], top)], for the
// whole steps they report, and nothing beyond those pixels is written.
TEST(FalseColorVectorForms, BothRenderTheTable) {
    if (!zebapi::detail::PathAvailable(KernelPath::kAvx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    std::vector<std::uint16_t> values(65536 + 21);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 40503u + 7);
    using Form = std::size_t (*)(const std::uint16_t*, std::size_t, const std::uint32_t*, int, std::uint8_t*);
    const struct {
        const char* name;
        Form form;
        std::size_t step;
    } forms[] = {{"single loads", zebapi::detail::FalseColorPixelsAvx2, 8},
                 {"gathers", zebapi::detail::FalseColorPixelsGatherAvx2, 16}};
    for (int top : {2, 1000, 7500, 65536}) {
        std::vector<std::uint32_t> table(static_cast<std::size_t>(top) + 1);
        for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<std::uint32_t>(v * 2654435761u);
        for (std::size_t count : {values.size(), std::size_t{15}, std::size_t{16}, std::size_t{33}}) {
            for (const auto& f : forms) {
                std::vector<std::uint8_t> rgb(3 * count, 0xA5);
                const std::size_t done = f.form(values.data(), count, table.data(), top, rgb.data());
                EXPECT_EQ(done, count / f.step * f.step) << f.name;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t c = table[values[i] < top ? values[i] : top];
                    const bool rendered = i < done;
                    for (int b = 0; b < 3; ++b) {
                        const std::uint8_t want = rendered ? static_cast<std::uint8_t>(c >> (8 * b)) : 0xA5;
                        ASSERT_EQ(rgb[3 * i + b], want) << f.name << " top " << top << " pixel " << i << " byte " << b;
                    }
                }
            }
        }
    }
}

// The forms that compute the colour from the value, each against the
// reference over every 16-bit value, on spans of every size class the
// arithmetic takes: the steps of 1021 / D at every a for D next to its
// lower bound and to multiples of 1021 (where a rounding error would show
// first), and a spread of others; ranges from 0 and from 1, and ranges
// ending at 32767, 32768 and 65535, on both sides of where the AVX2 form
// stops leaving values beyond the range unclamped. The values run in order
// and scattered (so that neighbouring pixels differ in colour and a pixel
// written to its neighbour's place shows). Nothing beyond the reported
// pixels is written.
TEST(FalseColorVectorForms, ArithmeticFormsEqualTheReference) {
    using Form = std::size_t (*)(const std::uint16_t*, std::size_t, int, int, zebapi::detail::FalseColorDivisor,
                                 std::uint8_t*);
    struct NamedForm {
        const char* name;
        Form form;
        std::size_t step;
    };
    std::vector<NamedForm> forms;
    if (zebapi::detail::PathAvailable(KernelPath::kAvx2)) {
        forms.push_back({"AVX2", zebapi::detail::FalseColorArithmeticAvx2, 32});
    }
    if (zebapi::detail::CpuHasAvx512Vbmi()) {
        forms.push_back({"AVX-512", zebapi::detail::FalseColorArithmeticAvx512, 32});
    }
    if (forms.empty()) GTEST_SKIP() << "no AVX2 on this CPU";
    std::vector<int> spans = {1022, 1023, 1024, 2041, 2043, 3062, 3064, 7500, 10209, 10211, 32767, 65534, 65535};
    for (int s = 1100; s < 65535; s = s * 9 / 8 + 37) spans.push_back(s);
    std::vector<std::uint16_t> ordered(65536 + 45), scattered(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        ordered[i] = static_cast<std::uint16_t>(i < 65536 ? i : i * 40503u);
        scattered[i] = static_cast<std::uint16_t>(i * 40503u);  // every value once in the first 65536
    }
    std::vector<std::uint8_t> expected(3 * ordered.size()), actual(3 * ordered.size());
    for (int span : spans) {
        for (int min : {0, 1, 32767 - span, 32768 - span, 65535 - span}) {
            if (min < 0) continue;
            zebapi::detail::FalseColorDivisor divisor;
            const bool computed = span % 1021 != 0 && min + span <= 65535;
            ASSERT_EQ(zebapi::detail::FalseColorArithmeticRange(min, min + span, &divisor), computed)
                << min << " .. " << min + span;
            if (!computed) continue;
            for (const std::vector<std::uint16_t>* values : {&ordered, &scattered}) {
                zebapi::detail::FalseColorReference(values->data(), values->size(), min, min + span, expected.data());
                for (const NamedForm& f : forms) {
                    actual.assign(actual.size(), 0xA5);
                    const std::size_t done =
                        f.form(values->data(), values->size(), min, min + span, divisor, actual.data());
                    ASSERT_EQ(done, values->size() / f.step * f.step) << f.name;
                    ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + 3 * done, expected.begin()))
                        << f.name << " " << min << " .. " << min + span
                        << (values == &ordered ? " values in order" : " scattered values");
                    ASSERT_TRUE(std::all_of(actual.begin() + 3 * done, actual.end(),
                                            [](std::uint8_t b) { return b == 0xA5; }))
                        << f.name << " wrote past its pixels";
                }
            }
        }
    }
}

// Every length up to three vector steps, from an input and an output that
// start on no particular boundary: the whole steps, then the pixels of the
// ragged end one by one, equal the reference, and the byte after the image
// stays untouched.
TEST_P(FalseColorPaths, RaggedEndsAtEveryLength) {
    std::vector<std::uint16_t> values(1 + 96);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 19);
    values[5] = 0;
    values[40] = 1;
    values[77] = 65535;
    for (const int max : {7500, 2000}) {
        for (const int min : {0, 17}) {
            for (std::size_t count = 0; count <= 96; ++count) {
                std::vector<std::uint8_t> expected(1 + 3 * count + 1, 0xA5), actual(expected);
                zebapi::detail::FalseColorReference(values.data() + 1, count, min, max, expected.data() + 1);
                zebapi::detail::FalseColor(values.data() + 1, count, min, max, actual.data() + 1, Path());
                ASSERT_EQ(actual, expected) << min << " .. " << max << " count " << count;
            }
        }
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(FalseColorPaths);

}  // namespace

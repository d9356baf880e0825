// Input patterns and frame ranges of the frame commands.
#include "frame_selection.h"

#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "tool_error.h"

namespace zebrecon {
namespace {

// Turns the inputs and the --frames text of a command line into lists. ExpandPatterns replaces
// glob patterns by the paths they match, ParseFrameRange reads the range without knowing how many
// frames there are, and SelectFrames later applies it to the real count. Bad text, a pattern
// without matches and an empty selection all end in an error that names the input or the option.
bool IsPattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// lstat() also finds a symbolic link whose target is missing, so such a name is kept literally.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A non-negative decimal number, or none for empty text.
std::optional<std::size_t> ParseCount(const std::string& part, const std::string& text) {
    if (part.empty()) return std::nullopt;
    // The digits are checked first because strtoull() would accept leading blanks and a sign, and
    // would turn "-1" into a huge number.
    for (char c : part)
        if (c < '0' || c > '9') Fail("--frames " + text, "expected FIRST:LAST[:STEP] with whole numbers from 0");
    // strtoull() leaves errno alone on success, so an old ERANGE would look like an overflow.
    errno = 0;
    const unsigned long long value = std::strtoull(part.c_str(), nullptr, 10);
    if (errno == ERANGE) Fail("--frames " + text, "number too large");
    return static_cast<std::size_t>(value);
}

}  // namespace

std::vector<std::string> ExpandPatterns(const std::vector<std::string>& inputs) {
    std::vector<std::string> paths;
    for (const std::string& input : inputs) {
        // An input without wildcards is passed on even if it does not exist; this function does
        // not report it.
        if (!IsPattern(input) || Exists(input)) {
            paths.push_back(input);
            continue;
        }
        glob_t matches{};
        const int status = ::glob(input.c_str(), 0, nullptr, &matches);
        if (status == GLOB_NOMATCH) {
            ::globfree(&matches);
            Fail(input, "no file matches this pattern");
        }
        if (status != 0) {
            ::globfree(&matches);
            Fail(input, "cannot expand this pattern");
        }
        // glob() sorts its matches.
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
        ::globfree(&matches);
    }
    return paths;
}

FrameRange ParseFrameRange(const std::string& text) {
    // Starting with one empty part keeps empty fields visible: "10:" gives "10" and "", and ":99"
    // gives "" and "99".
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':') parts.emplace_back();
        else parts.back() += c;
    }
    if (text.empty() || parts.size() > 3)
        Fail("--frames " + text, "expected FIRST:LAST[:STEP] with whole numbers from 0");
    FrameRange range;
    range.first = ParseCount(parts[0], text).value_or(0);
    if (parts.size() == 1) {
        if (parts[0].empty()) Fail("--frames " + text, "expected FIRST:LAST[:STEP] with whole numbers from 0");
        // A single number is a range of one frame: "5" gives 5 to 5.
        range.last = range.first;
        return range;
    }
    range.last = ParseCount(parts[1], text);
    if (parts.size() == 3) {
        const std::optional<std::size_t> step = ParseCount(parts[2], text);
        if (!step || *step == 0) Fail("--frames " + text, "the step must be at least 1");
        range.step = *step;
    }
    if (range.last && *range.last < range.first) Fail("--frames " + text, "LAST is before FIRST");
    return range;
}

std::vector<std::size_t> SelectFrames(const FrameRange& range, std::size_t count, const std::string& text) {
    std::vector<std::size_t> positions;
    // end is exclusive. Comparing LAST with count before adding 1 keeps the sum from overflowing
    // and cuts a LAST beyond the list down to its end.
    const std::size_t end = range.last && *range.last < count ? *range.last + 1 : count;
    for (std::size_t i = range.first; i < end; i += range.step) {
        positions.push_back(i);
        // For 0:9:4 in 100 frames end is 10 and the positions are 0, 4 and 8; at 8 the remaining 2
        // is within the step, so the loop stops before i could wrap around.
        if (end - i <= range.step) break;  // no overflow past the end
    }
    if (positions.empty())
        Fail("--frames " + text, "selects no frame: the inputs hold " + std::to_string(count) +
                                     (count == 1 ? " frame (0)" : " frames (0.." + std::to_string(count - 1) + ")"));
    return positions;
}

}  // namespace zebrecon

// Reading YAML safely through cv::FileStorage: the text is checked before
// the parser sees it (nesting depth, which the parser follows by recursion
// and would overflow the stack on; integers that do not fit 32 bits, which
// it would wrap), a UTF-8 byte-order mark is skipped, the header line the
// parser needs is supplied, and repeated keys are refused afterwards.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace zebio {

// An open YAML document; `root` stays valid as long as the storage lives.
struct YamlDocument {
    cv::FileStorage storage;
    cv::FileNode root;
};

// Checks and parses `text`. `maxDepth` is the deepest nesting of
// collections the format has (1 for a flat map of scalars). Throws IoError
// naming `origin`: "nested deeper than ..." (one line), "not valid YAML:
// line N: ...", "field 'a.b': ... does not fit a 32-bit integer",
// "field 'a.b' appears twice".
YamlDocument ParseYaml(const std::string& text, const std::string& origin, int maxDepth);

// Inside a catch block: turns the exception being handled (an IoError
// passes as it is, OpenCV's and any other) into an IoError naming `origin`,
// "not valid YAML: ...".
[[noreturn]] void FailFromParser(const std::string& origin, int hiddenLines);

// "line 12: Missing ':'" from an exception of OpenCV's YAML parser, not
// counting `hiddenLines` lines put in front of the user's text.
std::string YamlErrorText(const cv::Exception& e, int hiddenLines);

}  // namespace zebio

// The nesting OpenCV's YAML reader makes of a text, for the file library's
// targets: the library's checks must refuse, before the reader sees it,
// every text the reader would nest deeper than the format (the reader and
// the repeated-key check recurse once per level, so deep enough nesting
// overflows the stack). A target checks that property on every text the
// checks let through, at the depth of a few levels, where a crash would need
// thousands.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/core.hpp>

namespace zebfuzz {

// Collections from `node` down: 0 for a scalar, 1 for a flat map or list.
inline int NodeDepth(const cv::FileNode& node) {
    int below = 0;
    if (node.isMap()) {
        for (const std::string& key : node.keys()) below = std::max(below, NodeDepth(node[key]));
    } else if (node.isSeq()) {
        for (std::size_t i = 0; i < node.size(); ++i) below = std::max(below, NodeDepth(node[static_cast<int>(i)]));
    } else {
        return 0;
    }
    return below + 1;
}

// Whether the file library's message says its checks refused the text before
// the reader saw it: nesting, a structure the reader mishandles ("line N:
// ..."), an integer beyond 32 bits.
inline bool RefusedBeforeReading(const std::string& message, const std::string& origin) {
    return message.find("nested deeper than the format allows") != std::string::npos ||
           message.rfind(origin + ": line ", 0) == 0 ||
           message.find("does not fit a 32-bit integer") != std::string::npos;
}

// Aborts when the reader nests `text` (as the library hands it over: a UTF-8
// byte-order mark skipped, the header line supplied) deeper than `maxDepth`.
// Only for texts the library's checks let through: the reader never returns
// from some others.
inline void ExpectReaderDepthAtMost(const std::string& input, int maxDepth) {
    std::string text = input;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (text.rfind("%YAML", 0) != 0) {
        const bool started = text.rfind("---", 0) == 0 || text.find("\n---") != std::string::npos;
        text = (started ? "%YAML:1.0\n" : "%YAML:1.0\n---\n") + text;
    }
    int depth = 0;
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
        if (!storage.isOpened()) return;
        depth = NodeDepth(storage.root());
    } catch (...) {
        return;  // the reader refuses it too
    }
    if (depth > maxDepth) {
        std::fprintf(stderr, "the checks let through a text the reader nests %d deep (the format: %d)\n", depth,
                     maxDepth);
        std::abort();
    }
}

}  // namespace zebfuzz

// Which frames a frame command processes: the inputs named on the command
// line (files, directories, glob patterns) and the --frames range over them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zebrecon {

// The inputs with every glob pattern (*, ?, [...]) that names no existing
// path replaced by the paths it matches, in name order. Throws ToolError
// naming a pattern that matches nothing. Paths that exist are kept as they
// are, so a file whose name holds a '*' stays usable.
std::vector<std::string> ExpandPatterns(const std::vector<std::string>& inputs);

// --frames FIRST:LAST[:STEP]: positions in the list of frames in the order
// they are given (each directory in name order), counting from 0, LAST
// included. FIRST or LAST may be left out ("10:", ":99"); a single number
// selects one frame.
struct FrameRange {
    std::size_t first = 0;
    std::optional<std::size_t> last;
    std::size_t step = 1;
};

// Throws ToolError naming --frames on malformed text, a zero step or LAST
// before FIRST.
FrameRange ParseFrameRange(const std::string& text);

// The positions of the range among `count` frames; throws ToolError when
// it selects none of them.
std::vector<std::size_t> SelectFrames(const FrameRange& range, std::size_t count, const std::string& text);

}  // namespace zebrecon

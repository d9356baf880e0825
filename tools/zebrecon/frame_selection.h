// Which frames a frame command processes: the --frames range as the
// command line spells it. The file library lists the inputs and selects
// the range's frames; the tool names the option with the text the user gave.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zebreconstruction/io/recording.h"

namespace zebrecon {

using zebio::ExpandPatterns;
using zebio::FrameRange;

// --frames FIRST:LAST[:STEP]: positions in the list of frames in the order
// they are given (each directory in name order), counting from 0, LAST
// included. FIRST or LAST may be left out ("10:", ":99"); a single number
// selects one frame. Throws ToolError naming "--frames <text>" on malformed
// text, a zero step or LAST before FIRST.
FrameRange ParseFrameRange(const std::string& text);

// The positions of the range among `count` frames; throws ToolError when
// it selects none of them.
std::vector<std::size_t> SelectFrames(const FrameRange& range, std::size_t count, const std::string& text);

}  // namespace zebrecon

// The --frames option of the frame commands, over the file library's ranges.
#include "frame_selection.h"

namespace zebrecon {

FrameRange ParseFrameRange(const std::string& text) { return zebio::ParseFrameRange(text, "--frames " + text); }

std::vector<std::size_t> SelectFrames(const FrameRange& range, std::size_t count, const std::string& text) {
    return zebio::SelectFrames(range, count, "--frames " + text);
}

}  // namespace zebrecon

// Adapter from the tool's scene renderings to the raw-frame simulator.
#include "synth.h"

#include "tool_io.h"

namespace zebrecon {

std::vector<std::uint16_t> SynthesiseRaw(const SynthesisRequest&) {
    throw ToolError("this zebrecon was built without the raw-frame simulator");
}

}  // namespace zebrecon

// Parsing the --outputs list of a subcommand.
#include "outputs.h"

#include <algorithm>

#include "tool_error.h"

namespace zebrecon {

std::set<std::string> ParseOutputs(const std::string& list, const std::vector<std::string>& allowed,
                                   const std::string& option) {
    std::set<std::string> chosen;
    std::string names;
    for (const std::string& a : allowed) names += (names.empty() ? "" : ", ") + a;
    std::size_t begin = 0;
    // `<=` gives an empty list or a trailing comma one last, empty name, which is then looked up
    // like the others. "depth,ir" starts names at 0 and 6, and stops at 9, past its size of 8.
    while (begin <= list.size()) {
        std::size_t end = list.find(',', begin);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(begin, end - begin);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            throw ToolError(option, "unknown output '" + name + "' (expected a comma-separated list of " + names + ")");
        // A name given twice is kept once.
        chosen.insert(name);
        begin = end + 1;
    }
    return chosen;
}

}  // namespace zebrecon

// The terminal progress bar of the zebrecon subcommands that loop over
// frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zebrecon {

// A one-line progress bar on standard error, drawn only when it is a
// terminal; Finish() reports the frame rate on standard output either way.
class Progress {
public:
    Progress(std::size_t total, std::string what);
    void Step();
    // Prints "<what>: N frames in T s (F fps)" and returns F.
    double Finish();

private:
    void Draw();
    std::size_t m_total;
    std::size_t m_done = 0;
    std::string m_what;
    bool m_terminal;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace zebrecon

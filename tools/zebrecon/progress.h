// The terminal progress bar of the zebrecon subcommands that loop over
// frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zebrecon {

// A one-line progress bar on standard error, drawn only when it is a
// terminal (and `show` is set): frames done, the frame rate and the time
// left. Finish() reports the frame rate on standard output either way.
class Progress {
public:
    Progress(std::size_t total, std::string what, bool show = true);
    // Starts the clock again: the frame rate leaves out what came before
    // (setting up the library, starting workers).
    void Restart();
    void Step();
    // Erases the bar so that a line can be printed; the next Step redraws it.
    void Clear();
    // Seconds since the clock started.
    double Seconds() const;
    std::size_t Done() const { return m_done; }
    // Prints "<what>: N frames in T s (F fps)" and returns F.
    double Finish();
    // Ends the bar's line, printing nothing on standard output.
    void End();

private:
    void Draw();
    std::size_t m_total;
    std::size_t m_done = 0;
    std::string m_what;
    bool m_terminal;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// "1:05" (minutes and seconds) or "1:02:05" from a number of seconds.
std::string ClockText(double seconds);

}  // namespace zebrecon

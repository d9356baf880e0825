// The terminal progress bar of the zebrecon subcommands.
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace zebrecon {

// Counts finished frames against a start time and turns the two into a one-line bar on standard
// error and a summary on standard output. Step counts a frame and redraws at intervals, Clear and
// End give up the bar's line, and Finish closes it before printing the totals. They share m_drawn,
// which tells whether a bar occupies the current line, so none of them erases or ends a line that
// holds no bar.
Progress::Progress(std::size_t total, std::string what, bool show)
    : m_total(total),
      m_what(std::move(what)),
      m_terminal(show && ::isatty(STDERR_FILENO) != 0),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start) {
    if (m_terminal) Draw();
}

void Progress::Restart() {
    m_start = std::chrono::steady_clock::now();
    m_done = 0;
}

void Progress::Step() {
    ++m_done;
    if (!m_terminal) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second, and always for the last frame.
    if (!m_drawn || m_done == m_total || now - m_lastDraw > std::chrono::milliseconds(100)) {
        m_lastDraw = now;
        Draw();
    }
}

void Progress::Clear() {
    if (!m_terminal || !m_drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

std::string ClockText(double seconds) {
    // Rounding before the split lets the carry through: 59.6 becomes 60 and prints as "1:00", not
    // "0:60".
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

void Progress::Draw() {
    constexpr int kBarWidth = 30;
    // A total of zero counts as complete, which avoids dividing by zero.
    const double share = m_total ? static_cast<double>(m_done) / static_cast<double>(m_total) : 1.0;
    const int filled = static_cast<int>(share * kBarWidth);
    const double seconds = Seconds();
    std::string bar(static_cast<std::size_t>(filled), '#');
    // Pads a partial bar with blanks, and cuts it to 30 cells if more steps than the total were
    // counted.
    bar.resize(kBarWidth, ' ');
    std::fprintf(stderr, "\r%s [%s] %zu/%zu", m_what.c_str(), bar.c_str(), m_done, m_total);
    if (seconds > 0 && m_done > 0) {
        const double fps = static_cast<double>(m_done) / seconds;
        std::fprintf(stderr, "  %.1f fps", fps);
        // With 20 of 80 frames done in 10 s the rate is 2 fps, so the remaining 60 give "0:30".
        if (m_done < m_total)
            std::fprintf(stderr, "  ETA %s", ClockText(static_cast<double>(m_total - m_done) / fps).c_str());
    }
    // Erases what a longer previous frame left behind, such as the ETA that the last frame drops.
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void Progress::End() {
    if (m_terminal && m_drawn) std::fputc('\n', stderr);
    m_drawn = false;
}

double Progress::Finish() {
    const double seconds = Seconds();
    End();
    const double fps = seconds > 0 ? static_cast<double>(m_done) / seconds : 0.0;
    std::printf("%s: %zu %s in %.3f s (%.1f fps)\n", m_what.c_str(), m_done, m_done == 1 ? "frame" : "frames",
                seconds, fps);
    return fps;
}

}  // namespace zebrecon

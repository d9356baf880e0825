// The terminal progress bar of the zebrecon subcommands.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace zebrecon {

Progress::Progress(std::size_t total, std::string what)
    : m_total(total),
      m_what(std::move(what)),
      m_terminal(::isatty(STDERR_FILENO) != 0),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start) {
    if (m_terminal) Draw();
}

void Progress::Step() {
    ++m_done;
    if (!m_terminal) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second, and always for the last frame.
    if (m_done == m_total || now - m_lastDraw > std::chrono::milliseconds(100)) {
        m_lastDraw = now;
        Draw();
    }
}

void Progress::Draw() {
    constexpr int kBarWidth = 30;
    const double share = m_total ? static_cast<double>(m_done) / static_cast<double>(m_total) : 1.0;
    const int filled = static_cast<int>(share * kBarWidth);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, ' ');
    std::fprintf(stderr, "\r%s [%s] %zu/%zu", m_what.c_str(), bar.c_str(), m_done, m_total);
    if (seconds > 0 && m_done > 0) std::fprintf(stderr, "  %.1f fps", static_cast<double>(m_done) / seconds);
    std::fflush(stderr);
}

double Progress::Finish() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    if (m_terminal) std::fputc('\n', stderr);
    const double fps = seconds > 0 ? static_cast<double>(m_done) / seconds : 0.0;
    std::printf("%s: %zu %s in %.3f s (%.1f fps)\n", m_what.c_str(), m_done, m_done == 1 ? "frame" : "frames",
                seconds, fps);
    return fps;
}

}  // namespace zebrecon

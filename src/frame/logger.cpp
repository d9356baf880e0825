// The host-side logging class: entries are collected in the string-stream
// buffer and appended, time-stamped and tagged, to the log file on flush().
#include "zebreconstruction/logger.h"

#include <cstdio>
#include <ctime>
#include <ios>
#include <string>

namespace {

// Three-letter tag of each level, indexed by the level's value. A line level
// outside LOG_VERBOSE..LOG_CRITICAL (a host may cast any integer to
// logger_level) gets the tag "???" rather than reading past this table.
constexpr const char* kLevelTags[] = {"VRB", "DBG", "INF", "WRN", "ERR", "CRT"};
constexpr int kLevelCount = sizeof kLevelTags / sizeof kLevelTags[0];
constexpr const char* kUnknownLevelTag = "???";

const char* TagOf(logger_level level) {
    const int index = static_cast<int>(level);
    if (index < 0 || index >= kLevelCount) return kUnknownLevelTag;
    return kLevelTags[index];
}

// The asctime layout ("Wed Jun 30 21:49:08 1993\n"), composed from a
// thread-local broken-down time so that loggers on different threads do not
// share the C library's static buffers, and with English names whatever the
// host's locale.
std::string AsctimeText(const std::tm& t) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* weekday = (t.tm_wday >= 0 && t.tm_wday < 7) ? kWeekdays[t.tm_wday] : "???";
    const char* month = (t.tm_mon >= 0 && t.tm_mon < 12) ? kMonths[t.tm_mon] : "???";
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", weekday, month,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    return text;
}

}  // namespace

Logger::Logger(const std::string& path) : Logger(path.c_str()) {}

Logger::Logger(const char* path)
    : m_file(),
      m_out(&m_file),
      m_level(LOG_INFO),
      m_lineLevel(LOG_VERBOSE),
      m_defaultLineLevel(LOG_VERBOSE) {
    // Append mode: earlier entries stay. A null path is never handed to the C
    // library; like any path that cannot be opened it leaves the stream failed.
    if (path != nullptr)
        m_file.open(path, std::ios::out | std::ios::app);
    else
        m_file.setstate(std::ios::failbit);
}

Logger::~Logger() {
    // Only what flush() has written reaches the file; the pending entry is dropped.
    if (m_file.is_open()) {
        m_out->flush();
        m_file.close();
    }
}

void Logger::set_level(const logger_level& level) { m_level = level; }

void Logger::set_default_line_level(const logger_level& level) { m_defaultLineLevel = level; }

Logger& Logger::operator<<(const logger_level& level) {
    m_lineLevel = level;
    return *this;
}

Logger& Logger::operator<<(Logger& (*manipulator)(Logger&)) { return manipulator(*this); }

void Logger::flush() {
    if (static_cast<int>(m_lineLevel) >= static_cast<int>(m_level)) {
        const std::string message = str();
        *m_out << get_time() << " -- [" << TagOf(m_lineLevel) << "] -- " << message;
        m_out->flush();
    }
    str(std::string());
    m_lineLevel = m_defaultLineLevel;
}

std::string Logger::get_time() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string text = AsctimeText(local);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A small stream-style logger for hosts: insert text and a level, then call
// flush() to append one time-stamped entry to the log file when the level
// reaches the threshold. The library itself never logs.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "zebreconstruction/export.h"

enum logger_level : std::int32_t {
    LOG_VERBOSE = 0,   // "VRB"
    LOG_DEBUG = 1,     // "DBG"
    LOG_INFO = 2,      // "INF"
    LOG_WARNING = 3,   // "WRN"
    LOG_ERROR = 4,     // "ERR"
    LOG_CRITICAL = 5,  // "CRT"
};

class ZEB_API Logger : public std::ostringstream {
public:
    // Opens `path` for appending. If it cannot be opened, entries are lost silently.
    explicit Logger(const std::string& path);
    explicit Logger(const char* path);
    // Flushes and closes the file; text not yet flushed is dropped.
    ~Logger() override;

    void set_level(const logger_level& level);
    void set_default_line_level(const logger_level& level);

    // Sets the level of the entry being written.
    Logger& operator<<(const logger_level& level);
    // Applies a host-supplied manipulator.
    Logger& operator<<(Logger& (*manipulator)(Logger&));
    using std::ostringstream::operator<<;
    // Everything else goes into the entry's buffer through the ordinary stream
    // inserters. Without this, text and characters would be ambiguous between
    // the inherited member inserters and the free ones for std::ostream.
    template <typename T>
    Logger& operator<<(const T& value) {
        static_cast<std::ostream&>(*this) << value;
        return *this;
    }

    // Ends the current entry: writes "<time> -- [TAG] -- <text>" if the
    // entry's level reaches the threshold, then starts a new entry.
    void flush();
    // Local time in the asctime layout without its trailing newline.
    std::string get_time() const;

    std::ofstream m_file;
    std::ostream* m_out;
    logger_level m_level;
    logger_level m_lineLevel;
    logger_level m_defaultLineLevel;
};

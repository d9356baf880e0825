// Placeholder for the logger until it lands.
#include "zebreconstruction/logger.h"

// Stands in for the logger with bodies that open no file, ignore levels and write nothing on
// flush.
Logger::Logger(const std::string& path) : Logger(path.c_str()) {}
Logger::Logger(const char*) : m_out(&m_file), m_level(LOG_INFO), m_lineLevel(LOG_VERBOSE),
    m_defaultLineLevel(LOG_VERBOSE) {}
Logger::~Logger() = default;
void Logger::set_level(const logger_level&) {}
void Logger::set_default_line_level(const logger_level&) {}
Logger& Logger::operator<<(const logger_level&) { return *this; }
// Manipulators still run, so one that calls flush() reaches the empty body.
Logger& Logger::operator<<(Logger& (*manipulator)(Logger&)) { return manipulator(*this); }
void Logger::flush() {}
std::string Logger::get_time() const { return std::string(); }

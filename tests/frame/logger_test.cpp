// The host logging class, checked through the files it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "zebreconstruction/logger.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class LoggerFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& ch : name)
            if (ch == '/') ch = '_';  // parameterised tests have "Prefix/Suite" names
        dir = fs::temp_directory_path() / ("zeb_logger_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "log.txt").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Contents() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
    std::string path;
};

// Time text "Www Mmm dd hh:mm:ss yyyy" (24 characters), then the tag and message.
std::string EntryPattern(const std::string& tag, const std::string& message) {
    return "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"
           " -- \\[" +
           std::regex_replace(tag, std::regex(R"([?\[\]])"), R"(\$&)") + "\\] -- " + message;
}

bool MatchesEntries(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// With the defaults (threshold INFO, line level VERBOSE) an entry is dropped
// and its text does not leak into the next one.
TEST_F(LoggerFile, DefaultLevelsDropPlainEntries) {
    Logger log(path);
    log << "dropped text";
    log.flush();
    EXPECT_EQ(Contents(), "");
    log << LOG_ERROR << "kept";
    log.flush();
    EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern("ERR", "kept"))) << Contents();
}

TEST_F(LoggerFile, EntryHasTimeTagMessageAndNoLineBreak) {
    Logger log(path.c_str());
    // Text, numbers, characters and strings all go through the stream inserters.
    log << LOG_ERROR << "M" << 42 << ' ' << 1.5 << std::string("s") << 'c';
    log.flush();
    const std::string text = Contents();
    EXPECT_TRUE(MatchesEntries(text, EntryPattern("ERR", "M42 1\\.5sc"))) << text;
    ASSERT_GE(text.size(), 24u);
    EXPECT_EQ(text.substr(24, 5), " -- [");
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // A second entry follows directly; a host-supplied line break is kept.
    log << LOG_WARNING << "second" << std::endl;
    log.flush();
    EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern("ERR", "M42 1\\.5sc") +
                                               EntryPattern("WRN", "second\n")))
        << Contents();
}

// Which entries a threshold lets through and how each line level is tagged,
// including line levels outside the table.
struct LevelCase {
    int threshold;
    int lineLevel;
    bool written;
    const char* tag;
};

std::ostream& operator<<(std::ostream& os, const LevelCase& c) {
    return os << "threshold " << c.threshold << ", line level " << c.lineLevel;
}

class LoggerLevels : public LoggerFile, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LoggerLevels, ThresholdAndTag) {
    const LevelCase c = GetParam();
    Logger log(path);
    log.set_level(static_cast<logger_level>(c.threshold));
    log << static_cast<logger_level>(c.lineLevel) << "msg";
    log.flush();
    if (c.written)
        EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern(c.tag, "msg"))) << Contents();
    else
        EXPECT_EQ(Contents(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoggerLevels,
    ::testing::Values(LevelCase{LOG_VERBOSE, LOG_VERBOSE, true, "VRB"},
                      LevelCase{LOG_VERBOSE, LOG_DEBUG, true, "DBG"},
                      LevelCase{LOG_VERBOSE, LOG_INFO, true, "INF"},
                      LevelCase{LOG_VERBOSE, LOG_WARNING, true, "WRN"},
                      LevelCase{LOG_VERBOSE, LOG_ERROR, true, "ERR"},
                      LevelCase{LOG_VERBOSE, LOG_CRITICAL, true, "CRT"},
                      LevelCase{LOG_INFO, LOG_DEBUG, false, ""},
                      LevelCase{LOG_INFO, LOG_INFO, true, "INF"},
                      LevelCase{LOG_CRITICAL, LOG_ERROR, false, ""},
                      LevelCase{LOG_CRITICAL, LOG_CRITICAL, true, "CRT"},
                      LevelCase{LOG_CRITICAL, 6, true, "???"},
                      LevelCase{LOG_VERBOSE, 1000, true, "???"},
                      // The comparison is signed: a negative line level is below VERBOSE...
                      LevelCase{LOG_VERBOSE, -1, false, ""},
                      // ...and written only under a negative threshold.
                      LevelCase{-5, -1, true, "???"}));

// The line level lasts for one entry, then the default line level returns;
// a new default takes effect from the entry after the next flush.
TEST_F(LoggerFile, LineLevelLastsOneEntry) {
    Logger log(path);
    log << LOG_ERROR << "a";
    log.flush();
    log << "b";  // back to VERBOSE: dropped
    log.flush();
    EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern("ERR", "a"))) << Contents();

    log.set_level(LOG_VERBOSE);
    log.set_default_line_level(LOG_WARNING);
    log << "c";  // this entry started as VERBOSE
    log.flush();
    log << "d";
    log.flush();
    log << LOG_CRITICAL << "e";
    log.flush();
    log << "f";
    log.flush();
    EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern("ERR", "a") + EntryPattern("VRB", "c") +
                                               EntryPattern("WRN", "d") +
                                               EntryPattern("CRT", "e") + EntryPattern("WRN", "f")))
        << Contents();
}

// Host-supplied manipulators are applied to the logger itself.
Logger& AsError(Logger& log) { return log << LOG_ERROR; }

TEST_F(LoggerFile, ManipulatorIsApplied) {
    Logger log(path);
    Logger& returned = (log << AsError);
    EXPECT_EQ(&returned, &log);
    log << "via manipulator";
    log.flush();
    EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern("ERR", "via manipulator"))) << Contents();
}

TEST_F(LoggerFile, AppendsToExistingFileAndDropsUnflushedText) {
    {
        std::ofstream existing(path);
        existing << "earlier\n";
    }
    {
        Logger log(path);
        log << LOG_ERROR << "flushed";
        log.flush();
        log << LOG_CRITICAL << "never flushed";
    }
    EXPECT_TRUE(MatchesEntries(Contents(), "earlier\n" + EntryPattern("ERR", "flushed")))
        << Contents();
}

TEST_F(LoggerFile, TwoLoggersOnOnePathInterleaveInFlushOrder) {
    Logger first(path);
    Logger second(path);
    first << LOG_ERROR << "1";
    second << LOG_ERROR << "2";
    second.flush();
    first.flush();
    second << LOG_WARNING << "3";
    second.flush();
    EXPECT_TRUE(MatchesEntries(Contents(), EntryPattern("ERR", "2") + EntryPattern("ERR", "1") +
                                               EntryPattern("WRN", "3")))
        << Contents();
}

// A path that cannot be opened (missing directory, a directory, no path at
// all): construction succeeds and entries are lost without a fault.
TEST_F(LoggerFile, UnopenablePathLosesEntriesSilently) {
    const std::string missing = (dir / "no_such_dir" / "log.txt").string();
    const std::string directory = dir.string();
    const char* const paths[] = {missing.c_str(), directory.c_str(), nullptr};
    for (const char* p : paths) {
        Logger log(p);
        EXPECT_FALSE(log.m_file.is_open()) << (p ? p : "(null)");
        EXPECT_TRUE(log.m_file.fail()) << (p ? p : "(null)");
        log << LOG_CRITICAL << "lost";
        EXPECT_NO_THROW(log.flush());
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_directory(directory));
}

// get_time is the C library's asctime text of the current local time, without
// its newline. The clock may tick between the calls, so accept either side.
TEST_F(LoggerFile, TimeIsAsctimeWithoutNewline) {
    Logger log(path);
    const auto asctimeNow = [] {
        const std::time_t now = std::time(nullptr);
        std::string text = std::asctime(std::localtime(&now));
        text.pop_back();
        return text;
    };
    const std::string before = asctimeNow();
    const std::string text = log.get_time();
    const std::string after = asctimeNow();
    EXPECT_EQ(text.size(), 24u);
    EXPECT_TRUE(text == before || text == after) << text << " vs " << before << " / " << after;
}

}  // namespace

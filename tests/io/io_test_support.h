// Fixtures shared by the file-library tests: a fresh directory per test,
// small files, running a command and capturing its output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "zebreconstruction/io/error.h"

namespace zebio_test {

namespace fs = std::filesystem;

// A directory of its own for the current test, emptied first.
inline fs::path TestDir() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = fs::current_path() / "io_test_files" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The message of the IoError `fn` throws, or "" when it throws none.
inline std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const zebio::IoError& e) {
        return e.what();
    }
    return "";
}

inline void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command; returns its exit status and standard output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The hidden files in `dir` (temporaries).
inline int HiddenFiles(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().filename().string()[0] == '.';
    return n;
}

}  // namespace zebio_test

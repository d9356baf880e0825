// Stand-in for libFuzzer's driver when the compiler has none (GCC): runs
// every file of the given files or directories once through the fuzz target,
// in name order, so the seed corpus and the saved crash inputs are replayed
// by every build, sanitized or not. With ZEB_FUZZ_DIGEST_FILE set, writes one
// line per input: its name and the digest of everything the library handed
// back for it.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::FILE* g_digests = nullptr;

void RunFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("replaying %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    std::fflush(stdout);
    zebfuzz::OutputDigest() = 1469598103934665603ull;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    if (g_digests != nullptr)
        std::fprintf(g_digests, "%s %016" PRIx64 "\n", path.filename().string().c_str(), zebfuzz::OutputDigest());
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* digests = std::getenv("ZEB_FUZZ_DIGEST_FILE")) g_digests = std::fopen(digests, "w");
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> paths;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) paths.push_back(entry.path());
            std::sort(paths.begin(), paths.end());
            for (const auto& p : paths) {
                RunFile(p);
                ++files;
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            RunFile(arg);
            ++files;
        }
    }
    std::printf("%d inputs replayed\n", files);
    if (g_digests != nullptr) std::fclose(g_digests);
    return files > 0 ? 0 : 1;
}

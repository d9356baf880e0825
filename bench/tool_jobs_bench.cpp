// zebrecon depth on a recording of 300 dual-frequency frames from the page
// cache: frames per second with one process and with -j worker processes,
// and one process against the library's own per-frame work (reading the
// raw file, CalculateDepth, GetIR and the two PNG encodings, no writing).
// The frame rates are the tool's own (set-up excluded), from its --json
// summary; wall times are printed beside them.
//
// The one-process runs and the library's in-process work are pinned to one
// core (the last one the benchmark may use), so that they are measured like
// every other single-core figure; the -j run gets every core the benchmark
// was started with. Start it without taskset for the -j figure. The load
// average before and after is printed: other work on the machine slows the
// -j run first.
//
// usage: tool_jobs_bench [FRAMES (300)] [JOBS (15)]
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench_machine.h"
#include "zebreconstruction/io/image_files.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The cores the benchmark was started with, and the last of them alone.
cpu_set_t g_allCores, g_oneCore;

void FindCores() {
    CPU_ZERO(&g_allCores);
    sched_getaffinity(0, sizeof g_allCores, &g_allCores);
    CPU_ZERO(&g_oneCore);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &g_allCores)) {
            CPU_SET(cpu, &g_oneCore);
            return;
        }
}

int LastCore() {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &g_oneCore)) return cpu;
    return -1;
}

std::string LoadAverage() {
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    return load;
}

// Runs zebrecon on `cores`, standard output to `outFile`; returns the wall
// seconds.
double Run(const std::vector<std::string>& args, const std::string& outFile, const cpu_set_t& cores = g_allCores) {
    std::vector<std::string> argv = {ZEBRECON_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        sched_setaffinity(0, sizeof cores, &cores);
        if (!std::freopen(outFile.c_str(), "w", stdout)) _exit(127);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "zebrecon %s failed\n", args.front().c_str());
        std::exit(1);
    }
    return seconds;
}

double JsonNumber(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    const std::string body = text.str();
    if (!std::regex_search(body, match, std::regex("\"" + key + "\": ([0-9.]+)"))) return 0;
    return std::stod(match[1].str());
}

struct ToolRun {
    double fps = 0, wall = 0, setup = 0;
};

ToolRun Depth(const std::string& rec, const std::string& out, int jobs, int repeats) {
    ToolRun best;
    for (int i = 0; i < repeats; ++i) {
        fs::remove_all(out);
        const std::string json = out + ".json";
        ToolRun run;
        run.wall = Run({"depth", rec, "-j", std::to_string(jobs), "--json", "-q", "-o", out}, json,
                       jobs == 1 ? g_oneCore : g_allCores);
        run.fps = JsonNumber(json, "frames_per_second");
        run.setup = JsonNumber(json, "setup_seconds");
        if (run.fps > best.fps) best = run;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const int jobs = argc > 2 ? std::atoi(argv[2]) : 15;
    FindCores();
    const fs::path dir = fs::temp_directory_path() / ("zebrecon_jobs_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Ten different frames, linked under `frames` names: the recording is
    // read from the page cache once it is warm.
    Run({"simulate", "-o", (dir / "src").string(), "-n", "10", "--noise", "3"}, (dir / "sim.txt").string());
    const fs::path rec = dir / "rec";
    fs::create_directories(rec);
    fs::copy_file(dir / "src/calib.yaml", rec / "calib.yaml");
    fs::copy_file(dir / "src/stream.yaml", rec / "stream.yaml");
    for (int i = 0; i < frames; ++i) {
        char name[32], source[32];
        std::snprintf(name, sizeof name, "frame_%04d.raw", i);
        std::snprintf(source, sizeof source, "frame_%04d.raw", i % 10);
        fs::create_hard_link(dir / "src" / source, rec / name);
    }
    const std::string out = (dir / "out").string();
    const std::string loadBefore = LoadAverage();
    Depth(rec.string(), out, jobs, 1);  // warm the page cache and the disk cache of the outputs

    const ToolRun one = Depth(rec.string(), out, 1, 3);
    const ToolRun many = Depth(rec.string(), out, jobs, 3);

    const std::string loadAfter = LoadAverage();

    // The library's own work per frame, in this process, on the core of the
    // one-process runs.
    sched_setaffinity(0, sizeof g_oneCore, &g_oneCore);
    zebapi::ReconstructionImpl& lib =
        *static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    lib.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    lib.OpenFilter(true);
    const int w = 640, h = 480;
    std::vector<std::uint16_t> raw(4ull * 4 * w * h);
    double libSeconds = 0, encodeSeconds = 0;
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.raw", i);
        const auto start = Clock::now();
        std::FILE* file = std::fopen((rec / name).c_str(), "rb");
        if (!file || std::fread(raw.data(), 2, raw.size(), file) != raw.size()) return 1;
        std::fclose(file);
        unsigned short* depth = nullptr;
        lib.CalculateDepth(raw.data(), &depth, w, h);
        cv::Mat ir(h, w, CV_16UC1);
        lib.GetIR(raw.data(), ir.ptr<unsigned short>(), w, h);
        const auto computed = Clock::now();
        // Encoded as the tool encodes its PNGs (the compression level set,
        // which also selects zlib's default strategy).
        const std::vector<int> params = {cv::IMWRITE_PNG_COMPRESSION, zebio::kDefaultPngCompression};
        std::vector<unsigned char> png;
        cv::imencode(".png", cv::Mat(h, w, CV_16UC1, depth), png, params);
        cv::Mat ir8;
        ir.convertTo(ir8, CV_8U);
        cv::imencode(".png", ir8, png, params);
        delete[] depth;
        libSeconds += std::chrono::duration<double>(computed - start).count();
        encodeSeconds += std::chrono::duration<double>(Clock::now() - computed).count();
    }
    const double libFps = frames / (libSeconds + encodeSeconds);

    std::printf("CPU: %s, %ld cores online, %d for -j %d, core %d for one process\n",
                zebbench::CpuDescription().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), CPU_COUNT(&g_allCores), jobs,
                LastCore());
    std::printf("load average (/proc/loadavg) before the runs: %s; after: %s\n", loadBefore.c_str(),
                loadAfter.c_str());
    std::printf("zebrecon depth, %d dual-frequency 640 x 480 frames from the page cache (best of 3)\n", frames);
    std::printf("  -j 1:  %7.1f fps (wall %.2f s, set-up %.3f s)\n", one.fps, one.wall, one.setup);
    std::printf("  -j %d: %7.1f fps (wall %.2f s, set-up %.3f s)  = %.1fx -j 1\n", jobs, many.fps, many.wall,
                many.setup, many.fps / one.fps);
    std::printf("library in-process: read + CalculateDepth + GetIR %.2f ms, PNG encoding %.2f ms per frame "
                "= %.1f fps\n",
                1000 * libSeconds / frames, 1000 * encodeSeconds / frames, libFps);
    std::printf("  -j 1 takes %.2fx the library's time plus the PNG encoding\n", libFps / one.fps);
    fs::remove_all(dir);
    return 0;
}

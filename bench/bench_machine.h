// What every benchmark executable says about the machine it ran on, and how
// much memory its frame pools cycle through.
//
// Speed figures mean nothing without the core they came from: ReportMachine()
// prints the CPU's vendor, family, model and model name, the cores the process
// may run on and the kernel path the library's dispatch chose, and adds them
// to Google Benchmark's context (so they also appear in --benchmark_format=json
// output). Call it before RunSpecifiedBenchmarks().
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

// Benchmarks of the library's internals see its dispatch and print the
// kernel path; those that link only the shared libraries (as a host does)
// cannot, and print the CPU alone.
#if __has_include("simd/dispatch.h")
#include "simd/dispatch.h"
#define ZEB_BENCH_HAS_DISPATCH 1
#endif

namespace zebbench {

// Frames are taken in turn from copies filling this many bytes, so that each
// one comes from DRAM as a camera's frames do. 64 MB exceeds the last-level
// cache of the desktop and server cores of a few years ago but not of every
// virtual machine's share of a large server cache: on a Xeon guest that
// reports a 480 MB L3, one core reads a 64 MB buffer at 11 GB/s and 128 MB or
// more at the 7.8 GB/s of DRAM. 256 MB is DRAM on every machine measured.
constexpr std::size_t kColdPoolBytes = std::size_t(256) << 20;

// Reads `bytes` bytes once, as the memory floors of the kernels need: a sum
// of 64-bit words, one addition per eight bytes, so that the loop is bound
// by memory on any core. Summing the 16-bit samples themselves (widened
// to 64 bits in the baseline build the benchmarks are compiled with) was
// bound by its own arithmetic on a fast core and moved by a third with the
// placement of the loop's code.
inline std::uint64_t ReadOnce(const void* data, std::size_t bytes) {
    const auto* bytePtr = static_cast<const unsigned char*>(data);
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytePtr + i, 8);
        sum += word;
    }
    for (; i < bytes; ++i) sum += bytePtr[i];
    return sum;
}

// CPU time of the calling thread in seconds. The benchmarks time with it
// rather than the wall clock: on a machine shared with other jobs, another
// process's time slices on the same core inflate the wall clock but not this
// (the caches and the memory bus stay shared, so ratios are taken within one
// run).
inline double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct CpuIdentity {
    std::string vendor, family, model, name;
    bool avx512 = false;
};

// The first processor's entry of /proc/cpuinfo; fields stay empty where the
// file is absent (not Linux).
inline CpuIdentity ReadCpuIdentity() {
    CpuIdentity id;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) break;  // end of the first processor's entry
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "vendor_id") id.vendor = value;
        else if (key == "cpu family") id.family = value;
        else if (key == "model") id.model = value;
        else if (key == "model name") id.name = value;
        else if (key == "flags") id.avx512 = (" " + value + " ").find(" avx512f ") != std::string::npos;
    }
    return id;
}

// The cores this process may run on, as a list ("14" or "0-3,8").
inline std::string AllowedCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return "?";
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        if (!out.empty()) out += ",";
        out += last == c ? std::to_string(c) : std::to_string(c) + "-" + std::to_string(last);
        c = last;
    }
    return out;
}

#ifdef ZEB_BENCH_HAS_DISPATCH
// What the one-time timing of the two lookup forms chose on this core (the
// path follows it unless ZEB_AVX2_LOOKUPS says otherwise).
inline std::string Avx2LookupsMeasured() {
    return zebapi::detail::Avx2LoadsFaster() ? " (measured: single loads faster)" : " (measured: gathers faster)";
}

inline std::string KernelPathText() {
    using zebapi::detail::KernelPath;
    switch (zebapi::detail::ActivePath()) {
        case KernelPath::kAvx512: return "AVX-512 (512-bit kernels where a kernel has one, AVX2 + FMA elsewhere)";
        case KernelPath::kAvx2: return "AVX2 + FMA, table lookups by gathers" + Avx2LookupsMeasured();
        case KernelPath::kAvx2Loads: return "AVX2 + FMA, table lookups by single loads" + Avx2LookupsMeasured();
        default: return "baseline x86-64 (SSE2)";
    }
}
#else
inline std::string KernelPathText() { return "(not visible from the shared library)"; }
#endif

// "GenuineIntel family 6 model 167 (Intel(R) Xeon(R) Processor), AVX-512 present".
inline std::string CpuDescription() {
    const CpuIdentity id = ReadCpuIdentity();
    return id.vendor + " family " + id.family + " model " + id.model + " (" + id.name + ")" +
           (id.avx512 ? ", AVX-512 present" : "");
}

inline void ReportMachine() {
    const std::string cpu = CpuDescription();
    const std::string path = KernelPathText();
    const std::string cores = AllowedCores();
    benchmark::AddCustomContext("zeb_cpu", cpu);
    benchmark::AddCustomContext("zeb_kernel_path", path);
    benchmark::AddCustomContext("zeb_cores", cores);
    std::printf("CPU: %s\nkernel path: %s\nallowed cores: %s\nframe pools: %zu MB each\n", cpu.c_str(),
                path.c_str(), cores.c_str(), kColdPoolBytes >> 20);
    std::fflush(stdout);
}

}  // namespace zebbench

// BENCHMARK_MAIN() with the machine reported first.
#define ZEB_BENCHMARK_MAIN()                                                  \
    int main(int argc, char** argv) {                                         \
        benchmark::Initialize(&argc, argv);                                   \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
        zebbench::ReportMachine();                                            \
        benchmark::RunSpecifiedBenchmarks();                                  \
        benchmark::Shutdown();                                                \
        return 0;                                                             \
    }                                                                         \
    int main(int, char**)

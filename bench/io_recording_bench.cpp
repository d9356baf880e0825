// Reading recorded frames: Recording::ReadFrame against the plain read of
// the same files from the page cache (open, read into a buffer, close).
// The frames are 9.8 MB dual-frequency frames, read round-robin from a
// recording in the build directory after a warm-up pass; the ratio of the
// medians is printed (target: at most 1.2).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "ratio_reporter.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/stream.h"

namespace {

namespace fs = std::filesystem;

// Times two ways of reading the same raw frames and prints the ratio of their medians.
// RecordingDir() writes the frames to disk on its first call, which main() makes in its warm-up
// block, so generating them stays outside the timings. Both benchmarks then open that directory
// and cycle through the frames by index, while RatioReporter keeps their medians for main(). The
// directory is deleted last, once the benchmarks have run.
constexpr int kFrames = 6;
constexpr int kRepetitions = 9;

// The function-local static runs the lambda once; later calls return the stored path without
// writing again, so main() can call it at the end just to name the directory to delete.
const fs::path& RecordingDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::current_path() / "io_bench_recording";
        fs::create_directories(d);
        zebio::WriteSidecar((d / "stream.yaml").string(), zebapi::STREAM_VGA_DUAL_FREQ,
                            zebapi::DEVICE_MODEL_GENERIC, zebapi::FLIP_NONE);
        std::vector<std::uint16_t> samples(4 * 1280 * 960);
        for (int f = 0; f < kFrames; ++f) {
            // Masking keeps samples in 0 to 1023, and f shifts the pattern so that frames differ:
            // i = 147 in frame 2 gives 1031 & 1023 = 7.
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 7 + f) & 1023);
            char name[32];
            std::snprintf(name, sizeof name, "frame_%04d.raw", f);
            zebio::WriteRawFrame((d / name).string(), samples.data(), samples.size());
        }
        return d;
    }();
    return dir;
}

void BM_PlainRead(benchmark::State& state) {
    const zebio::Recording rec = zebio::Recording::Open(RecordingDir().string());
    std::vector<std::uint16_t> buffer(rec.frame(0).layout.Samples());
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& path = rec.frame(i++ % rec.size()).path;
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t got = 0;
        const std::size_t bytes = buffer.size() * 2;
        // read() may deliver less than asked, so each pass resumes at offset got; 0 (end of file)
        // or a negative result ends the loop early.
        while (got < bytes) {
            const ssize_t n = ::read(fd, reinterpret_cast<char*>(buffer.data()) + got, bytes - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size() * 2));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_RecordingReadFrame(benchmark::State& state) {
    const zebio::Recording rec = zebio::Recording::Open(RecordingDir().string());
    std::vector<std::uint16_t> samples;
    std::size_t i = 0;
    for (auto _ : state) {
        rec.ReadFrame(i++ % rec.size(), samples);
        benchmark::DoNotOptimize(samples.data());
    }
    // Nothing but ReadFrame sizes samples, so this product is meaningful only after the loop.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples.size() * 2));
}
BENCHMARK(BM_RecordingReadFrame)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        // Warm-up: every frame into the page cache.
        const zebio::Recording rec = zebio::Recording::Open(RecordingDir().string());
        std::vector<std::uint16_t> samples;
        for (std::size_t i = 0; i < rec.size(); ++i) rec.ReadFrame(i, samples);
    }
    zebbench::ReportMachine();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.Time("BM_PlainRead"), ours = reporter.Time("BM_RecordingReadFrame");
    // Time() yields 0 for a benchmark that a command-line filter left out, so the ratio needs
    // both.
    if (plain > 0 && ours > 0)
        std::printf("Recording::ReadFrame / plain read from the page cache (medians, same run): %.3f (target <= 1.2)\n",
                    ours / plain);
    fs::remove_all(RecordingDir());
}

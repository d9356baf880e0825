// A host program using the installed libraries: the instance, its settings
// and version, an infrared image and a log entry; from the file library a
// calibration file written and read back, a point cloud and an error that
// names its file. Exits non-zero on any mismatch.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zebreconstruction/align.h>
#include <zebreconstruction/io/calibration_file.h>
#include <zebreconstruction/io/error.h>
#include <zebreconstruction/io/point_cloud_files.h>
#include <zebreconstruction/logger.h>
#include <zebreconstruction/reconstruction.h>
#include <zebreconstruction/reconstruction_impl.h>

namespace {

// Shared by Check and the infrared pixel loop, which adds to it directly; its final value alone
// decides the exit status once the instance exists.
int failures = 0;

// A failed check is counted and the program goes on, so one run reports several mismatches. Where
// later code cannot continue, the caller has to return itself, as main does for a null instance.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    zebapi::Reconstruction* api = zebapi::Reconstruction::CreateInstance();
    Check(api != nullptr, "CreateInstance");
    if (api == nullptr) return 1;
    // A second call has to give the same pointer, so the settings changed below belong to the one
    // shared instance.
    Check(api == zebapi::Reconstruction::CreateInstance(), "one instance");
    auto* impl = dynamic_cast<zebapi::ReconstructionImpl*>(api);
    Check(impl != nullptr && impl->m_width == 0 && !impl->m_initialized, "implementation state");

    // Starts non-empty so that the comparison fails if the call leaves the string alone or appends
    // to it.
    std::string version = "previous";
    api->GetAlgorithmVersion(version);
    Check(version == "v0.1.3_202207301328", "version text");

    // Neither start value is an expected one, so a getter that writes nothing is caught.
    int min = -1, max = -1;
    api->GetCustomDistanceRange(min, max);
    Check(min == 0 && max == 7500, "default custom range");
    api->SetCustomDistanceRange(400, 2500);
    api->GetCustomDistanceRange(min, max);
    Check(min == 400 && max == 2500, "custom range round trip");
    // The custom range was just narrowed to 400..2500, yet this range must still read 0..7500: the
    // two are kept apart.
    api->GetDistanceRange(min, max);
    Check(min == 0 && max == 7500, "working range");
    bool filter = false;
    api->GetFilterStatu(filter);
    Check(filter, "filter on by default");

    // Infrared image of an 11 x 3 image (not a multiple of eight wide):
    // each pixel is min(255, sum of its 2 x 2 raw block >> 2).
    const int width = 11, height = 3, rawWidth = 2 * width;
    std::vector<unsigned short> raw(std::size_t(rawWidth) * 2 * height);
    // The pattern reaches both sides of the clamp. Pixel (0, 0) sums 0 + 37 + 114 + 151 = 302 and
    // gives 75; pixel (5, 0) sums 370 + 407 + 484 + 521 = 1782, which is 445 after the shift and
    // so 255.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned short>((i * 37) % 700);
    // No expected value exceeds 255, so a pixel left unwritten keeps 0xFFFF and is reported.
    std::vector<unsigned short> ir(std::size_t(width) * height, 0xFFFF);
    Check(api->GetIR(raw.data(), ir.data(), width, height) == 0, "GetIR result");
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto at = [&](int r, int c) { return unsigned(raw[std::size_t(r) * rawWidth + c]); };
            const unsigned sum = at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) +
                                 at(2 * y + 1, 2 * x + 1);
            const unsigned expected = std::min(255u, sum >> 2);
            if (ir[std::size_t(y) * width + x] != expected) {
                std::fprintf(stderr, "IR (%d, %d) = %u, expected %u\n", x, y,
                             unsigned(ir[std::size_t(y) * width + x]), expected);
                ++failures;
            }
        }
    }

    {
        // The exact length of the log is checked below, so text left by an earlier run must not
        // remain.
        std::remove("consumer.log");
        Logger log("consumer.log");
        log << LOG_ERROR << "consumer " << 7;
        log.flush();
    }
    std::ifstream in("consumer.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tail = " -- [ERR] -- consumer 7";
    // The first 24 characters are skipped and only their count is checked; with the 23 of the tail
    // the file must hold exactly 47, without a newline at the end. The size test comes first
    // because compare throws when the text is shorter than its start position.
    Check(text.size() == 24 + tail.size() && text.compare(24, std::string::npos, tail) == 0,
          "log entry");

    // The file library.
    zebio::CalibrationSet set;
    // 524.25 has an exact float representation, which lets the value read back be compared with
    // ==.
    set.full.depthIntrinsics.fx = 524.25f;
    set.full.label = "consumer";
    set.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebio::WriteCalibrationFile("consumer_calib.yaml", set);
    const zebio::CalibrationSet back = zebio::ReadCalibrationFile("consumer_calib.yaml");
    Check(back.full.depthIntrinsics.fx == 524.25f && back.full.label == "consumer" && back.stream == set.stream,
          "calibration file round trip");
    // One row of two identical points, hence the vertex count of 2 in the header.
    cv::Mat points(1, 2, CV_32FC3, cv::Scalar(1.5f, -2.0f, 700.0f));
    zebio::WritePointCloud("consumer.ply", points, cv::Mat(), zebio::CloudWriteOptions{});
    std::ifstream ply("consumer.ply", std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(ply)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    Check(body.rfind("ply\nformat binary_little_endian 1.0\n", 0) == 0 &&
              body.find("element vertex 2\n") != std::string::npos,
          "binary PLY header");
    try {
        zebio::ReadCalibrationFile("no/such/calib.yaml");
        // Reached only when nothing was thrown. An exception of a type other than IoError is not
        // caught here and would end the program.
        Check(false, "a missing file throws");
    } catch (const zebio::IoError& e) {
        Check(e.path() == "no/such/calib.yaml" && std::string(e.what()).find("No such file") != std::string::npos,
              "IoError names the file and the reason");
    }

    {
        // The alignment from the installed header: nothing before Init; a
        // flat wall covers a good part of the colour grid with its depth.
        const zebapi::Aligner none(*impl);
        Check(!none.Ready(), "no alignment before Init");
        // The second aligner has to be built after this call, since it is expected to be ready
        // with the stream set here.
        api->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        const zebapi::Aligner aligner(*impl);
        const std::vector<unsigned short> wall(640 * 480, 2000);
        // The buffer starts at zero, outside the 1900 to 2100 band counted below, so colour pixels
        // that receive no depth do not count as covered.
        std::vector<unsigned short> aligned(std::size_t(zebapi::Aligner::kColorWidth) *
                                            zebapi::Aligner::kColorHeight);
        aligner.DepthToColor(wall.data(), 640, 480, aligned.data());
        const auto covered = std::count_if(aligned.begin(), aligned.end(),
                                           [](unsigned short d) { return d > 1900 && d < 2100; });
        Check(aligner.Ready() && covered > static_cast<long>(aligned.size() / 4),
              "depth onto colour");
    }

    if (failures == 0) std::printf("consumer: all checks passed\n");
    // The count is reduced to 0 or 1 because many systems keep only the low eight bits of an exit
    // status, where 256 failures would read as success.
    return failures == 0 ? 0 : 1;
}

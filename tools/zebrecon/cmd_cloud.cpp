// zebrecon cloud: point clouds of recorded raw frames, in the calibration's
// orientation, as binary or ASCII PLY, PCD or the library's own ASCII PLY;
// optionally coloured from the frame's colour frame.
#include <memory>
#include <vector>

#include "commands.h"
#include "frame_loop.h"
#include "zebreconstruction/align.h"
#include "zebreconstruction/io/coloured_cloud.h"
#include "zebreconstruction/io/orientation.h"
#include "zebreconstruction/io/recording.h"
#include "zebreconstruction/io/point_cloud_files.h"

namespace zebrecon {
namespace {

// Choices are held as the text typed and checked when the command runs. The defaults give a binary
// PLY in millimetres with one point per pixel and no colour.
struct CloudOptions {
    std::string format = "ply";
    bool color = false;
    std::string hidden = "keep";
    bool validOnly = false;
    std::string units = "mm";
};

// The colours of one frame's points: the undistorted colour frame where
// each point projects, with a depth test; `seen` marks the points the
// colour camera sees.
class PointColours {
public:
    // Fills `rgb` and `seen` for one frame. The aligner is built from the library on first use and
    // again when the stream or device differs from the last frame's; otherwise it is reused.
    // `depth` must already be in the calibration's orientation, as the command's action leaves it.
    void For(const Frame& frame, const unsigned short* depth, cv::Mat& rgb, cv::Mat& seen) {
        if (!m_aligner || frame.stream != m_stream || frame.device != m_device) {
            m_aligner = std::make_unique<zebapi::Aligner>(Library());
            m_stream = frame.stream;
            m_device = frame.device;
        }
        zebio::ReadNv12Frame(zebio::ColorFramePath(frame), m_nv12);
        // Wraps the caller's depth without copying it; the cast is there because cv::Mat has no
        // constructor for const data.
        const cv::Mat image(frame.layout.height, frame.layout.width, CV_16UC1, const_cast<unsigned short*>(depth));
        zebio::ColourPoints(*m_aligner, image, m_nv12.data(), rgb, seen);
    }

private:
    std::unique_ptr<zebapi::Aligner> m_aligner;
    // The stream and device the aligner was built for. Their initial values decide nothing, as the
    // null aligner forces the first build.
    zebapi::StreamType m_stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::DeviceType m_device = zebapi::DEVICE_MODEL_GENERIC;
    std::vector<unsigned char> m_nv12;
};

}  // namespace

// Registers the subcommand and its options. The option structs are shared pointers captured by
// value, because CLI11 fills them and runs the callback after this function has returned.
void AddCloudCommand(CLI::App& app) {
    auto options = std::make_shared<FrameOptions>();
    auto cloud = std::make_shared<CloudOptions>();
    CLI::App* command = app.add_subcommand(
        "cloud", "Point clouds of raw frames (<frame>.ply or .pcd), in the calibration's orientation");
    AddFrameOptions(*command, *options);
    command->add_option("--format", cloud->format,
                        "ply (binary, float32 x y z), ply-ascii, pcd (binary), or save-point-cloud (the library's "
                        "SavePointCloud: ASCII, whole mm, every pixel)")
        ->capture_default_str();
    command->add_flag("--color", cloud->color,
                      "Colour each point from <frame>.nv12 beside the raw frame (the colour camera's view, with "
                      "a depth test)");
    command->add_option("--hidden", cloud->hidden,
                        "With --color: keep (uncoloured, black) or drop the points the colour camera does not see")
        ->capture_default_str();
    command->add_flag("--valid-only", cloud->validOnly, "Only the points with a depth (default: one per pixel)");
    command->add_option("--units", cloud->units, "Units of the coordinates: mm or m")->capture_default_str();
    command->callback([options, cloud] {
        const bool libraryFile = cloud->format == "save-point-cloud";
        zebio::CloudWriteOptions write;
        // save-point-cloud is handled by its own writer, so its name is not parsed as a format and
        // `write` goes unused for it.
        if (!libraryFile) write.format = zebio::ParseCloudFormat(cloud->format, "--format");
        write.unit = zebio::ParseLengthUnit(cloud->units, "--units");
        write.validOnly = cloud->validOnly;
        if (cloud->hidden != "keep" && cloud->hidden != "drop")
            throw ToolError("--hidden", "unknown choice '" + cloud->hidden + "' (expected keep, drop)");
        // Refuses the options this format cannot honour instead of ignoring them. An explicit
        // --units mm passes, as it matches what the format writes.
        if (libraryFile && (cloud->color || cloud->validOnly || cloud->units != "mm"))
            throw ToolError("--format", "save-point-cloud has whole millimetres of every pixel and no colour: it takes "
                                        "no --color, --valid-only or --units");
        const std::string extension = libraryFile ? ".ply" : zebio::ExtensionOf(write.format);
        // One object serves all frames of the run, so the aligner and the NV12 buffer carry over
        // between them.
        auto colours = std::make_shared<PointColours>();
        FrameCommand command;
        command.name = "cloud";
        // The lambdas capture locals by reference, which holds because RunFrameCommand is called
        // before the callback ends.
        command.outputs = [&](const Frame& frame) {
            return std::vector<std::string>{OutputPath(*options, frame, extension)};
        };
        command.check = [&](const Frame& frame) {
            if (!cloud->color) return;
            // Rethrows with the same path and adds why the colour frame is wanted, since a run
            // without --color does not need it.
            try {
                zebio::CheckColorFrame(zebio::ColorFramePath(frame));
            } catch (const ToolError& e) {
                throw ToolError(e.path(), e.problem() + "; --color needs it");
            }
        };
        // Turns the depth in place first, and everything after relies on that: the library's PLY,
        // the points and the colours all use the turned image.
        command.action = [&](const Frame& frame, const std::vector<std::uint16_t>&, unsigned short* depth) {
            const int w = frame.layout.width, h = frame.layout.height;
            // The ray maps are in the calibration's orientation.
            zebio::ToCalibrationOrientationInPlace(depth, w, h, frame.flip);
            const std::string path = OutputPath(*options, frame, extension);
            if (libraryFile) {
                WritePointCloud(path, depth, w, h);
                return;
            }
            // Three floats per pixel in one continuous block, as GetCloudPoint fills it through a
            // bare pointer: 921600 floats for 640 x 480.
            cv::Mat points(h, w, CV_32FC3);
            Library().GetCloudPoint(depth, points.ptr<float>(), w, h);
            // Both stay empty without --color, and the writer then gets an empty colour image.
            cv::Mat rgb, seen;
            if (cloud->color) colours->For(frame, depth, rgb, seen);
            // The mask is handed over only for --hidden drop; with keep an empty one goes in, so
            // points the colour camera misses are not removed.
            zebio::WritePointCloud(path, points, rgb, write, cloud->hidden == "drop" ? seen : cv::Mat());
        };
        RunFrameCommand(*options, command);
    });
}

}  // namespace zebrecon

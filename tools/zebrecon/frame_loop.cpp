// The frame loop of the recorded-frame subcommands: brings the library to
// each frame's camera model and stream, computes its depth and hands it to
// the subcommand's action.
#include "frame_loop.h"

#include <memory>

#include "library.h"
#include "progress.h"

namespace zebrecon {
namespace {

template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

// Brings the library to the frame's camera model and stream, re-initialising
// only when they change.
class LibrarySetup {
public:
    LibrarySetup(const FrameOptions& options, const std::optional<CalibrationSet>& calibration)
        : m_options(options), m_calibration(calibration) {}

    void For(const Frame& frame) {
        zebapi::ReconstructionImpl& lib = Library();
        if (!m_ready || frame.stream != m_stream || frame.device != m_device) {
            lib.SetType(frame.device, frame.stream);
            if (m_calibration) lib.Init(m_calibration->binned, m_calibration->full);
            lib.OpenFilter(!m_options.noFilter);
            m_stream = frame.stream;
            m_device = frame.device;
            m_ready = true;
        }
        lib.SetFlipMode(frame.flip);
    }

private:
    const FrameOptions& m_options;
    const std::optional<CalibrationSet>& m_calibration;
    bool m_ready = false;
    zebapi::StreamType m_stream = zebapi::STREAM_VGA_DUAL_FREQ;
    zebapi::DeviceType m_device = zebapi::DEVICE_MODEL_GENERIC;
};

}  // namespace

void RunFrames(const FrameOptions& options, const FrameJob& job, const std::string& what,
               const FrameAction& action) {
    EnsureDirectory(options.outDir);
    LibrarySetup setup(options, job.calibration);
    Progress progress(job.frames.size(), what);
    for (const Frame& frame : job.frames) {
        setup.For(frame);
        const std::vector<std::uint16_t> raw = ReadRawFrame(frame.path, frame.layout);
        unsigned short* depth = nullptr;
        Library().CalculateDepth(raw.data(), &depth, frame.layout.width, frame.layout.height);
        std::unique_ptr<unsigned short, ArrayDeleter<unsigned short>> owned(depth);
        if (!depth) Fail(frame.path, "the library returned no depth image");
        action(frame, raw, depth);
        progress.Step();
    }
    progress.Finish();
}

}  // namespace zebrecon

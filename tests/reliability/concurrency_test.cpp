// Several threads on the one instance, as the locking rules allow: Init,
// the depth computations and MapDepthToRGB each hold the parameter lock for
// their whole run, so they may overlap freely; every result must then equal
// the single-threaded result for the same frame and calibration. The
// sanitizer stage runs these tests under ThreadSanitizer.
//
// What the rules do not allow, and so is not run here:
// - The post-filter of CalculateDepth runs after the lock is released and
//   sizes itself from m_width / m_height, which any other frame operation
//   (or the Release inside Init) may rewrite meanwhile. The tag-mode test
//   therefore switches the post-filter off.
// - In the single-frequency stream CalculateDepth writes m_width / m_height
//   before it takes the lock, so it races with every other writer of those
//   fields (another CalculateDepth, MapDepthToRGB, the Release inside Init).
//   That stream runs its depth on one thread only, beside threads that use
//   the lock-free operations on their own buffers.
// - SetType writes the device and stream type and both records without the
//   lock; it is called before the threads start.
// OpenCV runs single-threaded here (cv::setNumThreads(1)): its TBB worker
// pool is not instrumented, and ThreadSanitizer cannot see its
// synchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "simulated_frames.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/filter_module.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

constexpr int kVgaW = 640, kVgaH = 480, kQvgaW = 320, kQvgaH = 240;
constexpr int kColorW = 1920, kColorH = 1080;
constexpr int kRounds = 4;

ReconstructionImpl& Instance() {
    return *static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

std::vector<std::uint16_t> Depth(ReconstructionImpl& r, const std::vector<std::uint16_t>& raw, int w, int h) {
    unsigned short* depth = nullptr;
    r.CalculateDepth(raw.data(), &depth, w, h);
    std::unique_ptr<unsigned short[]> owned(depth);
    return std::vector<std::uint16_t>(depth, depth + static_cast<std::size_t>(w) * h);
}

struct Registered {
    std::vector<unsigned char> color;
    std::vector<std::uint16_t> depth;
    int width = 0, height = 0;
    bool operator==(const Registered& o) const {
        return color == o.color && depth == o.depth && width == o.width && height == o.height;
    }
};

Registered Register(ReconstructionImpl& r, const std::vector<std::uint16_t>& depthIn,
                    std::vector<unsigned char>& nv12) {
    unsigned short* depth = new unsigned short[depthIn.size()];
    std::copy(depthIn.begin(), depthIn.end(), depth);
    unsigned char* color = nullptr;
    Registered out;
    r.MapDepthToRGB(&color, &depth, nv12.data(), kColorW, kColorH, out.width, out.height);
    std::unique_ptr<unsigned short[]> ownedDepth(depth);
    std::unique_ptr<unsigned char[]> ownedColor(color);
    const std::size_t pixels = static_cast<std::size_t>(out.width) * out.height;
    out.color.assign(color, color + 3 * pixels);
    out.depth.assign(depth, depth + pixels);
    return out;
}

std::size_t NonZero(const std::vector<std::uint16_t>& v) {
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](std::uint16_t d) { return d > 1; }));
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        m_threads = cv::getNumThreads();
        cv::setNumThreads(1);
    }
    void TearDown() override {
        cv::setNumThreads(m_threads);
        Instance().OpenFilter(true);
    }
    int m_threads = 0;
};

// Runs `work` on `threads` threads at once, each `kRounds` times, and counts
// the rounds whose result differs from the single-threaded one.
struct Worker {
    int threads;
    std::function<bool()> sameAsReference;
};

int RunTogether(const std::vector<Worker>& workers) {
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const Worker& w : workers)
        for (int t = 0; t < w.threads; ++t)
            threads.emplace_back([&go, &mismatches, &w] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kRounds; ++i)
                    if (!w.sameAsReference()) ++mismatches;
            });
    go = true;
    for (auto& t : threads) t.join();
    return mismatches.load();
}

class TagModeConcurrency : public Concurrency {
protected:
    void SetUp() override {
        Concurrency::SetUp();
        ReconstructionImpl& r = Instance();
        r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        r.Init(m_cal.binned, m_cal.full);
        r.OpenFilter(false);
        m_refVga = Depth(r, m_rawVga, kVgaW, kVgaH);
        m_refQvga = Depth(r, m_rawQvga, kQvgaW, kQvgaH);
        r.Init(m_cal.binned, m_cal.full);  // back to the 640-wide record and binning 1
        m_refRegistered = Register(r, m_refVga, m_nv12);
        // The frames must exercise the arithmetic, not just produce zeros.
        ASSERT_GT(NonZero(m_refVga), m_refVga.size() / 4);
        ASSERT_GT(NonZero(m_refQvga), m_refQvga.size() / 4);
        ASSERT_GT(NonZero(m_refRegistered.depth), 0u);
    }

    Worker VgaDepth(int threads) {
        return {threads, [this] { return Depth(Instance(), m_rawVga, kVgaW, kVgaH) == m_refVga; }};
    }
    Worker BinnedDepth(int threads) {
        return {threads, [this] { return Depth(Instance(), m_rawQvga, kQvgaW, kQvgaH) == m_refQvga; }};
    }
    Worker Registration(int threads) {
        return {threads, [this] {
                    std::vector<unsigned char> frame = m_nv12;
                    return Register(Instance(), m_refVga, frame) == m_refRegistered;
                }};
    }
    Worker Reinit() {
        return {1, [this] {
                    Instance().Init(m_cal.binned, m_cal.full);
                    return true;
                }};
    }

    const zebtest::CalibrationPair m_cal = zebtest::DualFreqCalibration();
    const std::vector<std::uint16_t> m_rawVga = zebtest::TagModeFrame(m_cal.full, false);
    const std::vector<std::uint16_t> m_rawQvga = zebtest::TagModeFrame(m_cal.full, true);
    std::vector<unsigned char> m_nv12 = zebtest::Nv12Frame(kColorW, kColorH);
    std::vector<std::uint16_t> m_refVga, m_refQvga;
    Registered m_refRegistered;
};

// Full and binned frames switch the active record and the binning per frame,
// under the lock; Init rebuilds every table meanwhile.
TEST_F(TagModeConcurrency, FullAndBinnedDepthBesideInit) {
    EXPECT_EQ(RunTogether({VgaDepth(2), BinnedDepth(2), Reinit()}), 0);
    EXPECT_TRUE(Instance().m_initialized);
}

// Registration beside 640 x 480 depth frames and Init. (MapDepthToRGB takes
// the layout of the depth image it is given from the binning of the last
// depth frame, so binned frames on another thread would legitimately change
// what it reads; they are left out here.)
TEST_F(TagModeConcurrency, RegistrationBesideDepthAndInit) {
    EXPECT_EQ(RunTogether({VgaDepth(2), Registration(2), Reinit()}), 0);
    EXPECT_TRUE(Instance().m_initialized);
}

TEST_F(Concurrency, SingleFreqDepthBesideLockFreeOperations) {
    ReconstructionImpl& r = Instance();
    const zebtest::CalibrationPair cal = zebtest::SingleFreqCalibration();
    r.SetType(zebapi::DEVICE_MODEL_1, zebapi::STREAM_QVGA_SINGLE_FREQ);
    r.Init(cal.binned, cal.full);
    r.OpenFilter(true);  // the depth thread is the only writer of the frame size

    const auto raw = zebtest::SingleFreqFrame(cal.full, zebapi::DEVICE_MODEL_1);
    const auto refDepth = Depth(r, raw, kQvgaW, kQvgaH);
    ASSERT_GT(NonZero(refDepth), refDepth.size() / 4);
    std::vector<std::uint16_t> refIr(kQvgaW * kQvgaH);
    r.GetIR(raw.data(), refIr.data(), kQvgaW, kQvgaH);
    auto rgbOf = [&r](const std::vector<std::uint16_t>& depth) {
        unsigned char* rgb = nullptr;
        r.Convert2RGB(&rgb, const_cast<unsigned short*>(depth.data()), kQvgaW, kQvgaH);
        std::unique_ptr<unsigned char[]> owned(rgb);
        return std::vector<unsigned char>(rgb, rgb + 3 * depth.size());
    };
    const auto refRgb = rgbOf(refDepth);
    auto median = [](std::vector<std::uint16_t> image) {  // filter_module works on its arguments only
        zebapi::filter_module::medianFilter(image.data(), kQvgaW, kQvgaH);
        zebapi::filter_module::Bilateral_Filter(image.data(), 2, 1.5, 30.0, kQvgaW, kQvgaH);
        return image;
    };
    const auto refFiltered = median(refDepth);

    EXPECT_EQ(RunTogether({{1, [&] { return Depth(r, raw, kQvgaW, kQvgaH) == refDepth; }},
                           {2,
                            [&] {
                                std::vector<std::uint16_t> ir(kQvgaW * kQvgaH);
                                r.GetIR(raw.data(), ir.data(), kQvgaW, kQvgaH);
                                return ir == refIr && rgbOf(refDepth) == refRgb;
                            }},
                           {2, [&] { return median(refDepth) == refFiltered; }}}),
              0);
}

}  // namespace

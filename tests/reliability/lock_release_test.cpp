// Every operation that takes the parameter lock gives it back when it
// throws: for sizes whose allocation must fail (negative, or a product that
// overflows int) and for each allocation failing in turn, as an exhausted
// heap would make it. After the failure the lock is free, the caller's
// pointers own what they owned (or a complete new result), and the next call
// gives exactly the result of an undisturbed one.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include <opencv2/core.hpp>

#include "alloc_injection.h"
#include "simulated_frames.h"
#include "support/lock_probe.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::ReconstructionImpl;

constexpr int kColorW = 1920, kColorH = 1080;

ReconstructionImpl& Instance() {
    return *static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

// A frame operation that holds the lock, run on inputs of a given size.
enum class Op { TagDepth, SingleDepth, Register };

// Output of one call, for comparison with an undisturbed call.
struct Result {
    std::vector<std::uint16_t> depth;
    std::vector<unsigned char> color;
    bool operator==(const Result& o) const { return depth == o.depth && color == o.color; }
};

class Fixture {
public:
    explicit Fixture(Op op) : m_op(op) {
        ReconstructionImpl& r = Instance();
        if (op == Op::SingleDepth) {
            m_cal = zebtest::SingleFreqCalibration();
            r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_QVGA_SINGLE_FREQ);
            m_raw = zebtest::SingleFreqFrame(m_cal.full, zebapi::DEVICE_MODEL_GENERIC);
            m_w = 320;
            m_h = 240;
        } else {
            m_cal = zebtest::DualFreqCalibration();
            r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
            m_raw = zebtest::TagModeFrame(m_cal.full, false);
            m_w = 640;
            m_h = 480;
        }
        r.Init(m_cal.binned, m_cal.full);
        if (op == Op::Register) {
            unsigned short* depth = nullptr;
            r.CalculateDepth(m_raw.data(), &depth, m_w, m_h);
            std::unique_ptr<unsigned short[]> owned(depth);
            m_depthIn.assign(depth, depth + static_cast<std::size_t>(m_w) * m_h);
            m_nv12 = zebtest::Nv12Frame(kColorW, kColorH);
        }
    }

    // The operation at its stream's proper size.
    Result Good() {
        return m_op == Op::Register ? Call(kColorW, kColorH, nullptr, m_nv12.data())
                                    : Call(m_w, m_h, m_raw.data(), nullptr);
    }

    // Runs the operation; on an exception checks the caller's pointers, frees
    // what they own and rethrows.
    Result Call(int w, int h, const std::uint16_t* raw, unsigned char* nv12) {
        ReconstructionImpl& r = Instance();
        Result out;
        if (m_op != Op::Register) {
            unsigned short* depth = nullptr;
            try {
                r.CalculateDepth(raw, &depth, w, h);
            } catch (...) {
                delete[] depth;  // a post-filter failure leaves the image with the caller
                throw;
            }
            std::unique_ptr<unsigned short[]> owned(depth);
            out.depth.assign(depth, depth + static_cast<std::size_t>(w) * h);
            return out;
        }
        unsigned short* const input = new unsigned short[m_depthIn.size()];
        std::copy(m_depthIn.begin(), m_depthIn.end(), input);
        unsigned short* depth = input;
        unsigned char* color = nullptr;
        int ow = -1, oh = -1;
        try {
            r.MapDepthToRGB(&color, &depth, nv12, w, h, ow, oh);
        } catch (...) {
            // Nothing may have changed hands: the input is still the caller's.
            EXPECT_EQ(depth, input);
            EXPECT_EQ(color, nullptr);
            delete[] depth;
            delete[] color;
            throw;
        }
        std::unique_ptr<unsigned short[]> ownedDepth(depth);
        std::unique_ptr<unsigned char[]> ownedColor(color);
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
        out.depth.assign(depth, depth + static_cast<std::size_t>(w) * h);
        out.color.assign(color, color + 3 * static_cast<std::size_t>(w) * h);
        return out;
    }

private:
    Op m_op;
    zebtest::CalibrationPair m_cal;
    std::vector<std::uint16_t> m_raw;
    std::vector<std::uint16_t> m_depthIn;
    std::vector<unsigned char> m_nv12;
    int m_w = 0, m_h = 0;
};

// --- sizes whose allocation fails ------------------------------------------------

struct SizeCase {
    const char* name;
    Op op;
    int width, height;
};

class FailingSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FailingSize, ThrowsArrayLengthReleasesTheLockAndTheNextCallWorks) {
    const SizeCase& c = GetParam();
    Instance().OpenFilter(true);
    Fixture f(c.op);
    const Result reference = f.Good();
    // Empty inputs: nothing may be read before the size is refused.
    std::unique_ptr<std::uint16_t[]> noRaw(new std::uint16_t[0]);
    std::unique_ptr<unsigned char[]> noNv12(new unsigned char[0]);
    EXPECT_THROW(f.Call(c.width, c.height, noRaw.get(), noNv12.get()), std::bad_array_new_length);
    ASSERT_TRUE(zebtest::ParamLockIsFree());
    EXPECT_EQ(f.Good(), reference);
}

INSTANTIATE_TEST_SUITE_P(
    LockedOperations, FailingSize,
    ::testing::Values(SizeCase{"TagDepthNegativeWidth", Op::TagDepth, -1, 480},
                      SizeCase{"TagDepthNegativeHeight", Op::TagDepth, 640, -2},
                      SizeCase{"TagDepthProductOverflows", Op::TagDepth, 65536, 65536},
                      SizeCase{"TagDepthProductJustOverflows", Op::TagDepth, 46341, 46341},
                      SizeCase{"SingleDepthNegativeWidth", Op::SingleDepth, -320, 240},
                      SizeCase{"SingleDepthProductOverflows", Op::SingleDepth, 65536, 32768},
                      SizeCase{"RegisterNegativeWidth", Op::Register, -1920, 1080},
                      SizeCase{"RegisterNegativeHeight", Op::Register, 1920, -1080},
                      SizeCase{"RegisterProductOverflows", Op::Register, 65536, 65536},
                      // w * h fits an int, the colour output's 3 * w * h does not
                      SizeCase{"RegisterColourBytesOverflow", Op::Register, 1920, 400000}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// --- each allocation failing in turn ------------------------------------------------

struct SweepCase {
    const char* name;
    Op op;
    bool postFilter;
};

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryFailureReleasesTheLockAndTheNextCallMatches) {
    const SweepCase& c = GetParam();
    Instance().OpenFilter(c.postFilter);
    Fixture f(c.op);
    const Result reference = f.Good();
    int injected = 0;
    for (int n = 0;; ++n) {
        bool threw = false;
        {
            zebtest::AllocationFailure failure(n);
            try {
                f.Good();
            } catch (const std::bad_alloc&) {
                threw = true;
            } catch (const cv::Exception&) {
                threw = true;
            }
            if (!failure.Fired()) {
                EXPECT_FALSE(threw);
                break;  // the call made fewer than n + 1 allocations: all covered
            }
        }
        ++injected;
        SCOPED_TRACE(::testing::Message() << "allocation " << n << " failed");
        EXPECT_TRUE(threw);
        ASSERT_TRUE(zebtest::ParamLockIsFree());
        EXPECT_EQ(f.Good(), reference);
    }
    EXPECT_GE(injected, 1) << "the operation allocates its output";
    Instance().OpenFilter(true);
}

INSTANTIATE_TEST_SUITE_P(
    LockedOperations, AllocationSweep,
    ::testing::Values(SweepCase{"TagDepth", Op::TagDepth, false},
                      SweepCase{"TagDepthPostFiltered", Op::TagDepth, true},
                      SweepCase{"SingleDepth", Op::SingleDepth, false},
                      SweepCase{"SingleDepthPostFiltered", Op::SingleDepth, true},
                      SweepCase{"Register", Op::Register, false}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// An exception from inside OpenCV: NV12 needs an even width and height, so
// the colour conversion refuses these frames. The lock is released and the
// caller's pointers still own what they owned.
TEST(OpenCvFailure, RegistrationOfAnOddFrameReleasesTheLock) {
    Instance().OpenFilter(true);
    Fixture f(Op::Register);
    const Result reference = f.Good();
    for (const auto& size : {std::pair<int, int>{1920, 1081}, {1919, 1080}, {3, 3}}) {
        SCOPED_TRACE(::testing::Message() << size.first << " x " << size.second);
        std::vector<unsigned char> nv12(static_cast<std::size_t>(size.first) * (3 * size.second / 2), 128);
        EXPECT_THROW(f.Call(size.first, size.second, nullptr, nv12.data()), cv::Exception);
        ASSERT_TRUE(zebtest::ParamLockIsFree());
    }
    EXPECT_EQ(f.Good(), reference);
}

}  // namespace

// What each operation does with input a host should not pass: sizes that are
// zero, negative or overflow int, sizes that do not match the stream, tables
// that do not exist yet (before Init, after Release), calibration records
// with NaN, infinities, counts outside the tables and zero focal lengths, and
// flip modes without a defined orientation. Buffers are sized to what each
// operation may read, so the sanitizer build catches any access beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "simulated_frames.h"
#include "support/calibration_fixtures.h"
#include "zebreconstruction/filter_module.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace {

using zebapi::filter_module;
using zebapi::ReconstructionImpl;

// Not zero, so that code which merely clears the buffer is noticed as well.
constexpr std::uint16_t kSentinel = 0xBEEF;
// Far fewer elements than most of the sizes under test claim. An operation that starts work before
// checking its size soon leaves these 128 bytes, where the sanitizer build reports it.
constexpr int kSentinelCount = 64;
constexpr int kIntMax = std::numeric_limits<int>::max();

// The shared instance, cast to the implementation class so that tests can reach its members. Its
// state outlives a test, so tests select the type first and put back the settings they change.
ReconstructionImpl& Instance() {
    return *static_cast<ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
}

std::vector<std::uint16_t> Sentinels() { return std::vector<std::uint16_t>(kSentinelCount, kSentinel); }

bool Untouched(const std::vector<std::uint16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint16_t s) { return s == kSentinel; });
}

// --- sizes an allocation must refuse ----------------------------------------------
// Negative sizes, and products (with the channel count) beyond int, throw
// std::bad_array_new_length before anything is read or written.

struct RefusedSize {
    // Becomes the test's name through the generator at the end of the suite, so it must be unique
    // and consist of characters allowed in an identifier.
    const char* name;
    int width, height;  // call arguments, or m_width / m_height for the instance filters
    // Gets the instance, both sizes and the sentinel image. Operations that take their size as
    // arguments get it directly; the others need WithFrameSize first.
    std::function<void(ReconstructionImpl&, int, int, std::uint16_t*)> call;
};

class RefusedSizes : public ::testing::TestWithParam<RefusedSize> {};

TEST_P(RefusedSizes, ThrowArrayLengthAndLeaveTheImageAlone) {
    const RefusedSize& c = GetParam();
    ReconstructionImpl& r = Instance();
    r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    auto image = Sentinels();
    // std::bad_array_new_length derives from std::bad_alloc, but a plain bad_alloc does not
    // satisfy this check. A huge request that merely fails on the heap therefore does not count as
    // a refused size.
    EXPECT_THROW(c.call(r, c.width, c.height, image.data()), std::bad_array_new_length);
    EXPECT_TRUE(Untouched(image));
}

// Pretends that the last frame had this size. The clean-up filters, the save functions and
// DoubleFreqDepth take no size arguments and read these members instead.
void WithFrameSize(ReconstructionImpl& r, int w, int h) {
    r.m_width = w;
    r.m_height = h;
}

// Start of the path given to the save operations. They are expected to throw, so nothing here
// removes a file afterwards.
const std::string kNowhere = (std::filesystem::temp_directory_path() / "zeb_refused").string();

// The sizes fall into three groups: one negative side, two negative sides whose product is
// positive, and products too large for int. Each group defeats a different careless check, so an
// operation that allocates should have a case for the groups it can meet.
INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedSizes,
    ::testing::Values(
        RefusedSize{"Convert2RGBNegative", -4, 10,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        unsigned char* rgb = nullptr;
                        r.Convert2RGB(&rgb, d, w, h);
                    }},
        RefusedSize{"Convert2RGBColourBytesOverflow", 1920, 400000,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // The pixel count 1920 * 400000 = 768,000,000 still fits an int, but three
                        // colour bytes per pixel make 2,304,000,000, above the limit of
                        // 2,147,483,647. A check of width times height alone would let it pass.
                        unsigned char* rgb = nullptr;
                        r.Convert2RGB(&rgb, d, w, h);
                    }},
        RefusedSize{"DoubleFreqDepthAfterNegativeFrame", -1, 240,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // DoubleFreqDepth reports its size through `ow` and `oh` and takes it from
                        // the last frame, so the negative width has to be planted in the instance.
                        WithFrameSize(r, w, h);
                        unsigned short* depth = nullptr;
                        int ow = 0, oh = 0;
                        r.DoubleFreqDepth(d, nullptr, &depth, ow, oh);
                    }},
        RefusedSize{"EdgeFilterMadNegative", 640, -480,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        WithFrameSize(r, w, h);
                        r.EdgeFilterMad(d);
                    }},
        RefusedSize{"EdgeFilterMadBothNegative", -8, -8,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // The product is +64, which looks valid and even equals the length of the
                        // sentinel image. The signs of the two sides must be checked, not just
                        // that of the product.
                        WithFrameSize(r, w, h);
                        r.EdgeFilterMad(d);
                    }},
        RefusedSize{"EdgeFilterMadOverflow", 46341, 46341,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // The smallest square that overflows: 46341 * 46341 = 2,147,488,281 is
                        // 4,634 above the int limit, while 46340 * 46340 still fits.
                        WithFrameSize(r, w, h);
                        r.EdgeFilterMad(d);
                    }},
        RefusedSize{"SpeckleFilterNegative", -640, 480,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        WithFrameSize(r, w, h);
                        r.SpeckleFilter(d, 10, 10);
                    }},
        RefusedSize{"SpeckleFilterOverflow", 65536, 65536,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // 65536 * 65536 is 2 to the power of 32, which wraps to 0 in 32 bits. A
                        // test for a negative product would miss it and the frame would look
                        // empty.
                        WithFrameSize(r, w, h);
                        r.SpeckleFilter(d, 10, 10);
                    }},
        RefusedSize{"SaveDepthNegative", -640, 480,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        WithFrameSize(r, w, h);
                        r.SaveDepth(d, kNowhere + ".raw");
                    }},
        RefusedSize{"SaveDepthOverflow", 65536, 65536,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        WithFrameSize(r, w, h);
                        r.SaveDepth(d, kNowhere + ".raw");
                    }},
        RefusedSize{"SavePointCloudNegative", 640, -1,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t*) {
                        WithFrameSize(r, w, h);
                        // Room for a single point, as the size has to be refused before any point
                        // is read.
                        float points[3] = {};
                        r.SavePointCloud(points, kNowhere);
                    }},
        RefusedSize{"SaveCloudPointNegative", -2, -2,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // Again two negative sides with a positive product, here 4, for the
                        // function that first computes the points from a depth image.
                        WithFrameSize(r, w, h);
                        r.SaveCloudPoint(d, kNowhere);
                    }},
        RefusedSize{"SavePointCloudOverflow", 65536, 65536,
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t*) {
                        WithFrameSize(r, w, h);
                        float points[3] = {};
                        r.SavePointCloud(points, kNowhere);
                    }},
        RefusedSize{"SaveCloudPointPointsOverflow", 40000, 20000,  // w * h fits, 3 * w * h does not
                    [](ReconstructionImpl& r, int w, int h, std::uint16_t* d) {
                        // The pixel count is 800,000,000, and the three coordinates per pixel
                        // bring it to 2,400,000,000, beyond int.
                        WithFrameSize(r, w, h);
                        r.SaveCloudPoint(d, kNowhere);
                    }},
        RefusedSize{"EdgeFilterOverflow", 65536, 65536,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) { zebapi::EdgeFilter(d, w, h); }},
        RefusedSize{"PixelFilterNegative", -5, 5,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) {
                        filter_module::PixelFilter(d, w, h, 3, 8);
                    }},
        RefusedSize{"PixelFilterOverflow", 65536, 65536,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) {
                        filter_module::PixelFilter(d, w, h, 3, 8);
                    }},
        RefusedSize{"BilateralFiterNegative", -9, 9,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) { filter_module::BilateralFiter(d, w, h); }},
        RefusedSize{"BilateralFilterOverflow", 65536, 65536,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) {
                        // The filters of filter_module are called without an instance, so the
                        // first parameter of the lambda stays unnamed and the size comes from the
                        // arguments alone.
                        filter_module::Bilateral_Filter(d, 2, 1.5, 30.0, w, h);
                    }},
        RefusedSize{"BilateralFiterOverflow", kIntMax, 2,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) { filter_module::BilateralFiter(d, w, h); }},
        RefusedSize{"BilateralFilterNegative", 9, -9,
                    [](ReconstructionImpl&, int w, int h, std::uint16_t* d) {
                        filter_module::Bilateral_Filter(d, 2, 1.5, 30.0, w, h);
                    }}),
    [](const ::testing::TestParamInfo<RefusedSize>& info) { return std::string(info.param.name); });

// --- sizes with nothing to do ----------------------------------------------------
// Zero or negative sizes of operations that write into the caller's buffers
// write nothing and return.

struct EmptySize {
    const char* name;
    std::function<void(ReconstructionImpl&, int, int, std::uint16_t*)> call;
};

class EmptySizes : public ::testing::TestWithParam<EmptySize> {};

TEST_P(EmptySizes, WriteNothing) {
    ReconstructionImpl& r = Instance();
    r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    // Covers a zero and a negative value on either side, both sides negative with a product of +9,
    // and the smallest int, which cannot be negated without overflow.
    const int sizes[][2] = {{0, 480}, {640, 0}, {-1, 480}, {640, -1}, {-3, -3}, {std::numeric_limits<int>::min(), 1}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1]);
        // A new buffer for each size, so a stray write is reported for the size that caused it and
        // not again for those that follow.
        auto buffer = Sentinels();
        GetParam().call(r, s[0], s[1], buffer.data());
        EXPECT_TRUE(Untouched(buffer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, EmptySizes,
    ::testing::Values(
        EmptySize{"GetIR",
                  [](ReconstructionImpl& r, int w, int h, std::uint16_t* b) { r.GetIR(b, b, w, h); }},
        EmptySize{"GetCloudPoint",
                  [](ReconstructionImpl& r, int w, int h, std::uint16_t* b) {
                      // The same 128 bytes serve as depth input and as point output. That is
                      // acceptable only because nothing may be read or written for these sizes.
                      r.GetCloudPoint(b, reinterpret_cast<float*>(b), w, h);
                  }},
        EmptySize{"OkadaFilter",
                  [](ReconstructionImpl& r, int w, int h, std::uint16_t* b) {
                      // OkadaFilter also takes its size from the instance, but it returns quietly
                      // for a negative size where EdgeFilterMad and SpeckleFilter throw.
                      WithFrameSize(r, w, h);
                      r.OkadaFilter(b);
                  }},
        EmptySize{"EdgeFilter", [](ReconstructionImpl&, int w, int h, std::uint16_t* b) { zebapi::EdgeFilter(b, w, h); }},
        EmptySize{"MedianFilter",
                  [](ReconstructionImpl&, int w, int h, std::uint16_t* b) { filter_module::medianFilter(b, w, h); }},
        EmptySize{"MedianFilter2",
                  [](ReconstructionImpl&, int w, int h, std::uint16_t* b) { filter_module::medianFilter2(b, w, h); }},
        EmptySize{"MeanFilter",
                  [](ReconstructionImpl&, int w, int h, std::uint16_t* b) { filter_module::meanFilter(b, w, h); }}),
    [](const ::testing::TestParamInfo<EmptySize>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// --- tables that do not exist --------------------------------------------------
// Before Init and after Release the frame operations run on no tables: depth
// images come back all 0, point clouds all (0, 0, 0), and the registration
// projects nothing but still hands back the colour image.

struct MissingTablesCase {
    const char* name;
    bool neverInitialised;  // a private instance that never saw Init, or Release on the shared one
};

// Runs each test on an instance without tables, reached in one of two ways. The tests use `m_r`
// and need not know which one it is, except where the remaining undistortion maps make a
// difference.
class MissingTables : public ::testing::TestWithParam<MissingTablesCase> {
protected:
    void SetUp() override {
        if (GetParam().neverInitialised) {
            // Built directly instead of through CreateInstance, because the shared instance may
            // have been initialised by an earlier test.
            m_private = std::make_unique<ReconstructionImpl>();
            m_r = m_private.get();
        } else {
            m_r = &Instance();
            // SetType comes first to give a known stream and device; Release then takes the tables
            // away. In the other order the test would not be sure to start without them.
            m_r->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
            m_r->Release();
        }
        // Keeps the post filter out of the result, so that the zeros checked below come from the
        // depth computation itself.
        m_r->OpenFilter(false);
        // Proves the state the tests are about. If it fails, the test body is skipped, since its
        // results would say nothing about missing tables.
        ASSERT_EQ(m_r->m_rayMapX, nullptr);
    }
    // Switches the filter of the shared instance back on. The instance itself stays released, so a
    // later test that needs tables has to call SetType or Init first.
    void TearDown() override { Instance().OpenFilter(true); }

    std::unique_ptr<ReconstructionImpl> m_private;
    // Does not own the instance: it points either to `m_private` or to the shared one.
    ReconstructionImpl* m_r = nullptr;
    // Used only to simulate raw frames. It is never passed to Init, which would create the tables.
    const zebtest::CalibrationPair m_cal = zebtest::DualFreqCalibration();
};

bool AllZero(const unsigned short* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned short v) { return v == 0; });
}

TEST_P(MissingTables, DepthInBothStreamsIsAllZero) {
    for (zebapi::StreamType stream : {zebapi::STREAM_VGA_DUAL_FREQ, zebapi::STREAM_QVGA_SINGLE_FREQ}) {
        // The member is set directly, so nothing else about the instance changes between the two
        // passes.
        m_r->m_streamType = stream;
        const bool single = stream == zebapi::STREAM_QVGA_SINGLE_FREQ;
        const int w = single ? 320 : 640, h = single ? 240 : 480;
        const auto raw = single ? zebtest::SingleFreqFrame(zebtest::SingleFreqCalibration().full,
                                                           zebapi::DEVICE_MODEL_GENERIC)
                                : zebtest::TagModeFrame(m_cal.full, false);
        unsigned short* depth = nullptr;
        m_r->CalculateDepth(raw.data(), &depth, w, h);
        // The computed image belongs to the caller. Taking ownership right after the call frees it
        // even if a later check ends the test.
        std::unique_ptr<unsigned short[]> owned(depth);
        EXPECT_TRUE(AllZero(depth, static_cast<std::size_t>(w) * h)) << (single ? "single" : "tag mode");

        unsigned short* again = nullptr;
        int ow = 0, oh = 0;
        // Takes its size from the frame CalculateDepth has just processed, which is why it follows
        // that call and why the reported size must equal w x h. It is run for both streams.
        m_r->DoubleFreqDepth(raw.data(), nullptr, &again, ow, oh);
        std::unique_ptr<unsigned short[]> ownedAgain(again);
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
        EXPECT_TRUE(AllZero(again, static_cast<std::size_t>(w) * h));
    }
    // Undoes the switch to the single-frequency stream, which would otherwise stay in the shared
    // instance.
    m_r->m_streamType = zebapi::STREAM_VGA_DUAL_FREQ;
}

TEST_P(MissingTables, PointCloudsAreAllOrigins) {
    // The size of the depth image and that of the colour image, as point clouds are also computed
    // from registered depth.
    for (const auto& size : {std::pair<int, int>{640, 480}, {1920, 1080}}) {
        const std::size_t n = static_cast<std::size_t>(size.first) * size.second;
        // A depth other than 0 everywhere, so the origins can only result from the missing tables
        // and not from pixels without depth. The points start at -1 so that one left unwritten
        // fails the check.
        std::vector<std::uint16_t> depth(n, 1500);
        std::vector<float> points(3 * n, -1.0f);
        m_r->GetCloudPoint(depth.data(), points.data(), size.first, size.second);
        EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](float v) { return v == 0.0f; }))
            << size.first << " x " << size.second;
    }
}

TEST_P(MissingTables, RegistrationProjectsNothingAndStillReturnsTheColourImage) {
    auto nv12 = zebtest::Nv12Frame(1920, 1080);
    // Must be a heap array: MapDepthToRGB exchanges the pointer for an image of the colour size,
    // which then belongs to the test.
    unsigned short* depth = new unsigned short[640 * 480];
    std::fill(depth, depth + 640 * 480, static_cast<unsigned short>(1500));
    unsigned char* color = nullptr;
    int ow = 0, oh = 0;
    m_r->MapDepthToRGB(&color, &depth, nv12.data(), 1920, 1080, ow, oh);
    // Ownership is taken only after the call. A smart pointer made earlier would hold the address
    // of the 640 x 480 input, not that of the image that came back.
    std::unique_ptr<unsigned short[]> ownedDepth(depth);
    std::unique_ptr<unsigned char[]> ownedColor(color);
    // These checks end the test on failure, because the comparisons below read 1920 x 1080 pixels
    // and would run past a smaller image.
    ASSERT_EQ(ow, 1920);
    ASSERT_EQ(oh, 1080);
    EXPECT_TRUE(AllZero(depth, 1920u * 1080u));
    ASSERT_NE(color, nullptr);
    // Without undistortion maps (never initialised) the colour image is the
    // plain NV12 conversion; after Release the maps survive and it is remapped.
    if (GetParam().neverInitialised) {
        // 1080 rows of luma and 540 of chroma make the 1620 rows of the NV12 matrix, which wraps
        // the frame without copying it.
        cv::Mat yuv(1620, 1920, CV_8UC1, nv12.data()), bgr;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
        EXPECT_TRUE(std::equal(color, color + 3 * 1920 * 1080, bgr.data));
    } else {
        // Only shows that a picture came back. The remapped pixels are not compared with an
        // expected image here.
        EXPECT_TRUE(std::any_of(color, color + 3 * 1920 * 1080, [](unsigned char v) { return v != 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(States, MissingTables,
                         ::testing::Values(MissingTablesCase{"BeforeInit", true}, MissingTablesCase{"AfterRelease", false}),
                         [](const ::testing::TestParamInfo<MissingTablesCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// --- calibration records with values outside their meaning ---------------------

class BadCalibration : public ::testing::Test {
protected:
    void SetUp() override {
        Instance().SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
        Instance().OpenFilter(false);
    }
    // The flip mode is reset because one test leaves an undefined mode in the shared instance.
    void TearDown() override {
        Instance().OpenFilter(true);
        Instance().SetFlipMode(zebapi::FLIP_NONE);
    }

    std::vector<std::uint16_t> TagDepth(const zebapi::CameraCalibrationParam& full) {
        ReconstructionImpl& r = Instance();
        // The same record goes in for binned and full frames, so the damaged field is in force
        // whichever of the two the library picks.
        r.Init(full, full);
        unsigned short* depth = nullptr;
        r.CalculateDepth(m_raw.data(), &depth, 640, 480);
        std::unique_ptr<unsigned short[]> owned(depth);
        // The vector is filled before `owned` is destroyed at the end of the function, so the copy
        // is complete when the library's image is freed.
        return std::vector<std::uint16_t>(depth, depth + 640 * 480);
    }

    // Registration of a flat 1.5 m depth image with `full` in force.
    std::vector<std::uint16_t> Registered(const zebapi::CameraCalibrationParam& full) {
        ReconstructionImpl& r = Instance();
        r.Init(full, full);
        unsigned short* depth = new unsigned short[640 * 480];
        std::fill(depth, depth + 640 * 480, static_cast<unsigned short>(1500));
        unsigned char* color = nullptr;
        int ow = 0, oh = 0;
        r.MapDepthToRGB(&color, &depth, m_nv12.data(), 1920, 1080, ow, oh);
        std::unique_ptr<unsigned short[]> ownedDepth(depth);
        std::unique_ptr<unsigned char[]> ownedColor(color);
        // The length is that of the colour image: by now `depth` points to the registered image
        // and not to the 640 x 480 input.
        return std::vector<std::uint16_t>(depth, depth + 1920 * 1080);
    }

    // Must be declared before `m_raw`, whose initialiser reads it; members are initialised in the
    // order of their declaration.
    const zebapi::CameraCalibrationParam m_full = zebtest::DualFreqCalibration().full;
    const std::vector<std::uint16_t> m_raw = zebtest::TagModeFrame(m_full, false);
    // Not const like the two members above, because MapDepthToRGB takes a pointer to non-const
    // data.
    std::vector<unsigned char> m_nv12 = zebtest::Nv12Frame(1920, 1080);
};

// `from` is the index of the first element examined. The tests of computed depth pass 2 * 640 =
// 1280, which leaves out the top two rows; for registered images the default checks everything. It
// must not exceed the image's length.
bool NoDepth(const std::vector<std::uint16_t>& d, std::size_t from = 0) {
    return std::all_of(d.begin() + from, d.end(), [](std::uint16_t v) { return v == 0; });
}

TEST_F(BadCalibration, WigglingCountsAreClampedToTheTable) {
    const struct {
        // The value 257 is one past the table's 256 entries. The largest and the smallest int show
        // that the limit holds before any arithmetic on the count could overflow.
        int count, expected;
    } cases[] = {{257, 256}, {300, 256}, {kIntMax, 256}, {-7, 0}, {std::numeric_limits<int>::min(), 0}};
    ReconstructionImpl& r = Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        zebapi::CameraCalibrationParam bad = m_full;
        bad.wigglingCount1 = c.count;
        bad.wigglingCount2 = c.count;
        // The depth is not looked at. The call runs Init, which sets the fields checked below, and
        // then a whole frame with the limited counts.
        TagDepth(bad);
        EXPECT_EQ(r.m_freq1.wigglingCount, c.expected);
        EXPECT_EQ(r.m_freq2.wigglingCount, c.expected);
        // The scale follows from the count after clamping: more than 20 entries give 0.02,
        // otherwise 0.01. So 300 becomes 256 with 0.02, and -7 becomes 0 with 0.01.
        EXPECT_FLOAT_EQ(r.m_freq1.wigglingScale, c.expected > 20 ? 0.02f : 0.01f);
    }
}

TEST_F(BadCalibration, NonFiniteOffsetsGiveNoDepth) {
    const float offsets[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    ASSERT_FALSE(NoDepth(TagDepth(m_full), 2 * 640));  // the frame has depth with a sound record
    for (float offset : offsets) {
        SCOPED_TRACE(offset);
        for (int which = 0; which < 2; ++which) {
            // A fresh copy of the sound record for each of the 3 x 2 = 6 runs, so just one offset
            // is bad at a time. Either one alone must be enough to suppress the depth.
            zebapi::CameraCalibrationParam bad = m_full;
            (which == 0 ? bad.offset1 : bad.offset2) = offset;
            EXPECT_TRUE(NoDepth(TagDepth(bad), 2 * 640)) << "offset" << which + 1;
        }
    }
}

TEST_F(BadCalibration, HugeOffsetsAreComputedWithinTheTables) {
    // No meaningful depth can come out; the point is that the wiggling and
    // map look-ups of distances far outside the range stay inside the tables
    // (the sanitizer build checks) and that the image is complete.
    for (float offset : {1e30f, -1e30f, 3.0e9f}) {
        zebapi::CameraCalibrationParam bad = m_full;
        // All three values lie outside the range of int, which ends near 2.1e9. An index computed
        // from such a distance has to be limited while it is still a floating-point number,
        // because the conversion itself would be undefined.
        bad.offset1 = bad.offset2 = offset;
        EXPECT_EQ(TagDepth(bad).size(), 640u * 480u);
    }
}

TEST_F(BadCalibration, ZeroDepthFocalLengthsGiveNoDepthAndNoRegisteredPoints) {
    zebapi::CameraCalibrationParam bad = m_full;
    bad.depthIntrinsics.fx = 0.0f;
    bad.depthIntrinsics.fy = 0.0f;
    EXPECT_TRUE(NoDepth(TagDepth(bad), 2 * 640));
    EXPECT_TRUE(NoDepth(Registered(bad)));  // every projection is non-finite
    // Registered has just run Init with the bad record, and it is still in force for this direct
    // call.
    std::vector<std::uint16_t> depth(640 * 480, 1500);
    std::vector<float> points(3 * depth.size());
    Instance().GetCloudPoint(depth.data(), points.data(), 640, 480);  // non-finite, but inside the maps
}

TEST_F(BadCalibration, NaNColourFocalLengthFallsBackLikeAZeroOne) {
    zebapi::CameraCalibrationParam zero = m_full, nan = m_full;
    // NaN compares unequal to zero, so a fallback that tests only for zero would miss it. Both
    // records must end up with the same image.
    zero.colorIntrinsics.fx = 0.0f;
    nan.colorIntrinsics.fx = std::numeric_limits<float>::quiet_NaN();
    const auto fallback = Registered(zero);
    // Guards the comparison below, which two empty images would also pass.
    EXPECT_FALSE(NoDepth(fallback));
    EXPECT_EQ(Registered(nan), fallback);
}

TEST_F(BadCalibration, AdjustmentCountsOutsideTheTableReadOnlyTheRotationIncrement) {
    // A count cannot be read off the result directly, so the images are compared with those of
    // valid counts: 100000 must act like 3, and -5 like 0.
    zebapi::CameraCalibrationParam three = m_full, none = m_full, many = m_full, negative = m_full;
    three.extrinsicAdjustCount = 3;
    none.extrinsicAdjustCount = 0;
    many.extrinsicAdjustCount = 100000;
    negative.extrinsicAdjustCount = -5;
    EXPECT_EQ(Registered(many), Registered(three));
    EXPECT_EQ(Registered(negative), Registered(none));
}

// Flip modes other than 0..3 define no tap roles: every role reads the
// block's first sample, so both frequencies see zero amplitude and no pixel
// gets a depth (a frame without saturated samples gives all 0).
TEST_F(BadCalibration, UndefinedFlipModesGiveNoDepth) {
    // The statement that no pixel gets a depth holds only without saturated samples, which have
    // the value 1023 here. The frame is checked first so that a change in the simulator does not
    // make the test fail for an unrelated reason.
    ASSERT_TRUE(std::none_of(m_raw.begin(), m_raw.end(), [](std::uint16_t s) { return s == 1023; }));
    for (int mode : {4, -1, 1000, std::numeric_limits<int>::min()}) {
        // Set before TagDepth, which initialises the instance and computes the frame in this mode.
        // The list includes the direct neighbours of the defined range, 4 and -1.
        Instance().SetFlipMode(static_cast<zebapi::FlipMode>(mode));
        EXPECT_TRUE(NoDepth(TagDepth(m_full), 2 * 640)) << "flip mode " << mode;
    }
}

// --- sizes that do not match the stream ------------------------------------------

TEST(MismatchedSizes, PointCloudPixelsBeyondTheRayMapsAreOrigins) {
    ReconstructionImpl& r = Instance();
    r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    r.m_binning = 2;  // as after a binned frame; a 320 x 480 image then reaches past the 480 map rows
    const int w = 320, h = 480;
    std::vector<std::uint16_t> depth(w * h, 1500);
    std::vector<float> points(3 * w * h, -1.0f);
    r.GetCloudPoint(depth.data(), points.data(), w, h);
    // With a binning of 2, image row y uses map row 2 * y: row 239 reads map row 478, and row 240
    // would need row 480, one past the last. The offset 3 * 320 * 240 = 230,400 is the first
    // coordinate of row 240.
    EXPECT_TRUE(std::all_of(points.begin() + 3 * w * 240, points.end(), [](float v) { return v == 0.0f; }));
    // The upper half must contain real points, otherwise an instance without any ray maps would
    // pass as well.
    EXPECT_TRUE(std::any_of(points.begin(), points.begin() + 3 * w * 240, [](float v) { return v != 0.0f; }));
    // Put back by hand, because the member was set directly on the shared instance.
    r.m_binning = 1;
}

TEST(MismatchedSizes, ColourFrameOfAnotherSizeIsConvertedWithoutRemapping) {
    ReconstructionImpl& r = Instance();
    r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const int w = 640, h = 360;
    auto nv12 = zebtest::Nv12Frame(w, h);
    // The parentheses fill the image with zeros, so there is no depth to project and the test is
    // about the colour image alone.
    unsigned short* depth = new unsigned short[640 * 480]();
    unsigned char* color = nullptr;
    int ow = 0, oh = 0;
    r.MapDepthToRGB(&color, &depth, nv12.data(), w, h, ow, oh);
    std::unique_ptr<unsigned short[]> ownedDepth(depth);
    std::unique_ptr<unsigned char[]> ownedColor(color);
    ASSERT_EQ(ow, w);
    ASSERT_EQ(oh, h);
    // NV12 needs h * 3 / 2 = 540 rows for 360 image rows. The plain conversion is the expected
    // result, since the undistortion maps belong to a colour image of another size.
    cv::Mat yuv(h * 3 / 2, w, CV_8UC1, nv12.data()), bgr;
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV12);
    EXPECT_TRUE(std::equal(color, color + 3 * w * h, bgr.data));
}

TEST(MismatchedSizes, TemperatureRecordOfASmallFrameReadsOnlyInsideIt) {
    ReconstructionImpl& r = Instance();
    r.SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const std::string path = (std::filesystem::temp_directory_path() / "zeb_small_frame_record.csv").string();
    // A record file left open by earlier use is closed first, and the frame count starts again at
    // 0, so the line read below is the first of this test's own record.
    r.m_tempTestFile.close();
    r.m_tempTestFilePath = path;
    r.m_tempTestFrameCount = 0;
    // TemperatureTest takes no size arguments. The members tell it that the frame has 10 x 10
    // pixels, far less than the distance of 40 between its sample points.
    r.m_width = 10;
    r.m_height = 10;
    // Four samples for each of the 100 pixels in four planes make 1600 values.
    std::vector<std::uint16_t> raw(4 * 10 * 10 * 4, 400);
    std::vector<std::uint16_t> depth(10 * 10);
    // Every pixel has a different depth, so the value in the record tells which one was read: row
    // 5, column 5 is index 55 and gives 1055.
    for (int i = 0; i < 100; ++i) depth[i] = static_cast<std::uint16_t>(1000 + i);
    r.TemperatureTest(raw.data(), depth.data());
    // Closing writes out what is still buffered; without it the line could be missing when the
    // file is read below.
    r.m_tempTestFile.close();
    // Keeps the shared instance from holding on to the path of a file that is removed at the end.
    r.m_tempTestFilePath.clear();
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::stringstream fields(line);
    std::vector<std::string> first9;
    // The size is tested before getline runs, so reading stops after nine fields and the rest of
    // the line is ignored.
    for (std::string f; first9.size() < 9 && std::getline(fields, f, ',');) first9.push_back(f);
    // Samples at rows / columns 5 - 40, 5, 5 + 40: only the centre (5, 5) lies inside.
    const std::vector<std::string> expected = {"0", "0", "0", "0", "1055", "0", "0", "0", "0"};
    EXPECT_EQ(first9, expected);
    std::filesystem::remove(path);
}

}  // namespace

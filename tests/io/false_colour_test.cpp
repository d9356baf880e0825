// False colour: the picture is pixel-aligned with the depth (the library's
// renderer, only turned to BGR), the legend has the picture's height beside
// it or alone, and its labels tell their ends apart at any range.
#include <gtest/gtest.h>

#include <memory>

#include "zebreconstruction/io/false_colour.h"
#include "zebreconstruction/reconstruction.h"

namespace {

// Compares the false-colour picture with the renderer's own bytes, and the legend's labels with
// fixed lists. The distance range is set through one Library() call and used by later ones, so the
// first test counts on CreateInstance() giving the same object each time.
zebapi::Reconstruction& Library() { return *zebapi::Reconstruction::CreateInstance(); }

TEST(FalseColour, IsTheRenderersImagePixelForPixel) {
    cv::Mat depth(31, 47, CV_16UC1);
    // The upper bound is excluded, so depths run from 0 to 7999 and fall below, inside and above
    // the 500 to 6000 set next.
    cv::randu(depth, 0, 8000);
    Library().SetCustomDistanceRange(500, 6000);
    const cv::Mat bgr = zebio::FalseColour(Library(), depth);
    unsigned char* rgb = nullptr;
    Library().Convert2RGB(&rgb, depth.ptr<unsigned short>(), depth.cols, depth.rows);
    // Takes over the buffer at once, because a failing ASSERT leaves the test early.
    std::unique_ptr<unsigned char[]> owned(rgb);
    ASSERT_EQ(bgr.size(), depth.size());
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            const unsigned char* p = rgb + 3 * (r * depth.cols + c);
            // The renderer's bytes are red, green, blue while OpenCV's pixel starts with blue,
            // hence the reversed order.
            ASSERT_EQ(bgr.at<cv::Vec3b>(r, c), cv::Vec3b(p[2], p[1], p[0])) << r << "," << c;
        }
    const cv::Mat legend = zebio::FalseColourLegend(Library(), depth.rows * 8);
    EXPECT_EQ(legend.rows, depth.rows * 8);
    const cv::Mat both = zebio::FalseColourWithLegend(Library(), depth);
    EXPECT_EQ(both.rows, depth.rows);
    // countNonZero takes one channel only, so both sides are viewed as 31 x 141 single values.
    EXPECT_EQ(cv::countNonZero(both(cv::Rect(0, 0, depth.cols, depth.rows)).reshape(1) !=
                               bgr.reshape(1)),
              0);
    Library().SetCustomDistanceRange(0, 7500);
}

TEST(FalseColour, LegendLabelsTellTheirEndsApart) {
    // The step shrinks with the range and the decimals follow it: 1000 to 1250 steps by 50 mm and
    // needs two. The maximum is labelled even when it is off the step, as 7.5 m after 7.0 m.
    const struct {
        int minMm, maxMm;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 7500, {"0.0 m", "1.0 m", "2.0 m", "3.0 m", "4.0 m", "5.0 m", "6.0 m", "7.0 m", "7.5 m"}},
        {500, 2500, {"0.5 m", "1.0 m", "1.5 m", "2.0 m", "2.5 m"}},
        {1000, 1250, {"1.00 m", "1.05 m", "1.10 m", "1.15 m", "1.20 m", "1.25 m"}},
        {3000, 3001, {"3.000 m", "3.001 m"}},
        {3000, 3010, {"3.000 m", "3.002 m", "3.004 m", "3.006 m", "3.008 m", "3.010 m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxMm);
        std::vector<std::string> labels;
        for (const zebio::LegendTick& tick : zebio::LegendTicks(c.minMm, c.maxMm)) labels.push_back(tick.label);
        EXPECT_EQ(labels, c.labels);
    }
    EXPECT_TRUE(zebio::LegendTicks(3000, 3000).empty());
}

}  // namespace

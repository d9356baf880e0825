// False colour of depth through the library's renderer, and its legend from
// the library's palette, labelled in metres.
#include "zebreconstruction/io/false_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace zebio {
namespace {

// Turns a depth image into a colour picture and draws a matching scale beside it. The picture path
// hands the depth samples to the library, takes back an RGB array and converts it to OpenCV's BGR
// order. The legend path asks the library for its distance range and palette, paints the palette
// as a vertical bar, then places metre labels by mapping each distance to a palette entry. Arrays
// the library returns are owned here and released with delete[].
constexpr int kPaletteEntries = 360;
// Where the renderer's colour ramps end, on its 0..1021 scale, and the
// palette entry that shows the same pure blue.
constexpr double kRendererScale = 1021.0;
constexpr double kRendererRampEnd = 893.0;
constexpr double kPaletteRampEnd = 318.0;

// In pixels: the bar starts at 14, ticks begin at 42 and text at 50, which leaves 60 for a label.
constexpr int kLegendWidth = 110;
constexpr int kLegendBarWidth = 28;
constexpr int kLegendMargin = 14;

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBackground(32, 32, 32);

// The library's buffers are arrays, so unique_ptr's default delete would be the wrong form for
// them.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};
template <typename T>
using LibraryBuffer = std::unique_ptr<T, ArrayDeleter<T>>;

// Limit on whole steps in the range, from which LegendTicks picks its step; the two end labels are
// not part of it.
constexpr int kMaxInteriorTicks = 8;

// Decimals of `mm` written in metres without loss: 0 to 3.
int DecimalsOf(long long mm) {
    if (mm % 1000 == 0) return 0;
    if (mm % 100 == 0) return 1;
    if (mm % 10 == 0) return 2;
    return 3;
}

std::string Label(int mm, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f m", decimals, mm / 1000.0);
    return text;
}

}  // namespace

// Tries steps 1, 2, 5, 10, 20, 50 and so on until the range holds at most eight. For 500..4000 the
// span is 3500: step 200 gives 17, step 500 gives 7, so the marks are 500, 1000 to 3500, and 4000.
// An empty or reversed range gives no ticks.
std::vector<LegendTick> LegendTicks(int minMm, int maxMm) {
    std::vector<LegendTick> ticks;
    if (maxMm <= minMm) return ticks;
    const long long span = static_cast<long long>(maxMm) - minMm;
    long long step = 1;
    for (long long decade = 1; span / step > kMaxInteriorTicks; decade *= 10) {
        for (long long factor : {1, 2, 5}) {
            step = factor * decade;
            if (span / step <= kMaxInteriorTicks) break;
        }
    }
    std::vector<int> marks = {minMm};
    for (long long mm = (static_cast<long long>(minMm) / step + 1) * step; mm < maxMm; mm += step) {
        // Ticks closer to an end than 0.3 steps would overprint its label.
        if (10 * (mm - minMm) > 3 * step && 10 * (maxMm - mm) > 3 * step) marks.push_back(static_cast<int>(mm));
    }
    marks.push_back(maxMm);
    // All labels share one precision, so the most demanding value decides. The step counts only if
    // an interior mark survived; those marks are multiples of it and need no more decimals than it
    // does.
    int decimals = std::max({1, DecimalsOf(minMm), DecimalsOf(maxMm)});
    if (marks.size() > 2) decimals = std::max(decimals, DecimalsOf(step));
    for (int mm : marks) ticks.push_back({mm, Label(mm, decimals)});
    return ticks;
}

double PaletteEntryForDistance(double mm, double minMm, double maxMm) {
    if (maxMm <= minMm) return 0;
    // Halfway through the range k is 510.5, which gives entry 181.8. At the far end the formula
    // gives 363.6, so the clamp holds it at 359.
    const double k = (mm - minMm) / (maxMm - minMm) * kRendererScale;
    return std::clamp(k * kPaletteRampEnd / kRendererRampEnd, 0.0, kPaletteEntries - 1.0);
}

cv::Mat FalseColour(zebapi::Reconstruction& library, const cv::Mat& depth) {
    CV_Assert(depth.type() == CV_16UC1);
    // The library receives a bare pointer without a row stride, so a view with gaps between rows
    // is packed first.
    cv::Mat owned = depth.isContinuous() ? depth : depth.clone();
    unsigned char* rgb = nullptr;
    library.Convert2RGB(&rgb, const_cast<unsigned short*>(owned.ptr<unsigned short>()), owned.cols, owned.rows);
    // Taken over at once, so the array is released even if the conversion below throws.
    LibraryBuffer<unsigned char> keep(rgb);
    cv::Mat bgr(owned.rows, owned.cols, CV_8UC3, kBackground);
    if (rgb) cv::cvtColor(cv::Mat(owned.rows, owned.cols, CV_8UC3, rgb), bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat FalseColourLegend(zebapi::Reconstruction& library, int height) {
    cv::Mat out(std::max(height, 1), kLegendWidth, CV_8UC3, kBackground);
    int minMm = 0, maxMm = 0;
    library.GetCustomDistanceRange(minMm, maxMm);
    unsigned char* palette = nullptr;
    int entries = 0;
    library.GetColorBar(&palette, entries);
    LibraryBuffer<unsigned char> owned(palette);
    const int top = kLegendMargin, bottom = height - kLegendMargin;
    const int barHeight = bottom - top;
    // A height under 30 leaves fewer than two bar rows, and the plain background is returned.
    if (!palette || entries <= 0 || barHeight < 2) return out;

    // Near at the top, far at the bottom, one palette entry per band of rows.
    const int barLeft = kLegendMargin;
    for (int y = 0; y < barHeight; ++y) {
        const int entry = std::min(entries - 1, y * entries / barHeight);
        const unsigned char* rgb = palette + 3 * entry;
        cv::line(out, {barLeft, top + y}, {barLeft + kLegendBarWidth - 1, top + y}, cv::Scalar(rgb[2], rgb[1], rgb[0]));
    }
    cv::rectangle(out, {barLeft - 1, top - 1}, {barLeft + kLegendBarWidth, bottom}, kWhite);
    if (maxMm <= minMm) return out;

    for (const LegendTick& tick : LegendTicks(minMm, maxMm)) {
        const double entry = PaletteEntryForDistance(tick.mm, minMm, maxMm);
        // The entry is scaled to the bar's rows: with 360 entries and 360 rows, entry 181.8 lands
        // 182 rows below the top.
        const int y = top + static_cast<int>(std::lround(entry / (entries - 1) * (barHeight - 1)));
        cv::line(out, {barLeft + kLegendBarWidth, y}, {barLeft + kLegendBarWidth + 5, y}, kWhite);
        cv::putText(out, tick.label, {barLeft + kLegendBarWidth + 8, y + 5}, cv::FONT_HERSHEY_SIMPLEX, 0.42, kWhite,
                    1, cv::LINE_AA);
    }
    return out;
}

cv::Mat FalseColourWithLegend(zebapi::Reconstruction& library, const cv::Mat& depth) {
    cv::Mat out;
    // Joining side by side needs equal row counts, hence the legend is built with the depth
    // image's height.
    cv::hconcat(FalseColour(library, depth), FalseColourLegend(library, depth.rows), out);
    return out;
}

}  // namespace zebio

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

constexpr int kPaletteEntries = 360;
// Where the renderer's colour ramps end, on its 0..1021 scale, and the
// palette entry that shows the same pure blue.
constexpr double kRendererScale = 1021.0;
constexpr double kRendererRampEnd = 893.0;
constexpr double kPaletteRampEnd = 318.0;

constexpr int kLegendWidth = 110;
constexpr int kLegendBarWidth = 28;
constexpr int kLegendMargin = 14;
// Labels carry at most millimetres.
constexpr int kMostDecimals = 3;

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBackground(32, 32, 32);

template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};
template <typename T>
using LibraryBuffer = std::unique_ptr<T, ArrayDeleter<T>>;

// A step of 1, 2 or 5 times a power of ten giving at most about eight ticks.
double TickStep(double spanM) {
    const double rough = spanM / 8.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * power >= rough) return f * power;
    return 10.0 * power;
}

std::string Label(double m, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f m", decimals, m);
    return text;
}

// Both ends, and round distances between them not crowding the ends, with
// as few decimals as tell every label from its neighbours.
void Ticks(int minMm, int maxMm, std::vector<double>& ticks, int& decimals) {
    const double minM = minMm / 1000.0, maxM = maxMm / 1000.0;
    // Ticks no closer than the millimetres the labels can show.
    const double step = std::max(TickStep(maxM - minM), 0.001);
    ticks = {minM};
    for (double m = std::ceil(minM / step) * step; m < maxM; m += step)
        if (m - minM > step * 0.3 && maxM - m > step * 0.3) ticks.push_back(m);
    ticks.push_back(maxM);
    for (decimals = 1; decimals < kMostDecimals; ++decimals) {
        bool distinct = true;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            distinct = distinct && Label(ticks[i - 1], decimals) != Label(ticks[i], decimals);
        if (distinct) break;
    }
}

}  // namespace

std::vector<std::string> LegendLabels(int minMm, int maxMm) {
    std::vector<std::string> labels;
    if (maxMm <= minMm) return labels;
    std::vector<double> ticks;
    int decimals = 1;
    Ticks(minMm, maxMm, ticks, decimals);
    for (double m : ticks) labels.push_back(Label(m, decimals));
    return labels;
}

double PaletteEntryForDistance(double mm, double minMm, double maxMm) {
    if (maxMm <= minMm) return 0;
    const double k = (mm - minMm) / (maxMm - minMm) * kRendererScale;
    return std::clamp(k * kPaletteRampEnd / kRendererRampEnd, 0.0, kPaletteEntries - 1.0);
}

cv::Mat FalseColour(zebapi::Reconstruction& library, const cv::Mat& depth) {
    CV_Assert(depth.type() == CV_16UC1);
    cv::Mat owned = depth.isContinuous() ? depth : depth.clone();
    unsigned char* rgb = nullptr;
    library.Convert2RGB(&rgb, const_cast<unsigned short*>(owned.ptr<unsigned short>()), owned.cols, owned.rows);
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

    std::vector<double> ticks;
    int decimals = 1;
    Ticks(minMm, maxMm, ticks, decimals);
    for (double m : ticks) {
        const double entry = PaletteEntryForDistance(m * 1000.0, minMm, maxMm);
        const int y = top + static_cast<int>(std::lround(entry / (entries - 1) * (barHeight - 1)));
        cv::line(out, {barLeft + kLegendBarWidth, y}, {barLeft + kLegendBarWidth + 5, y}, kWhite);
        cv::putText(out, Label(m, decimals), {barLeft + kLegendBarWidth + 8, y + 5}, cv::FONT_HERSHEY_SIMPLEX,
                    decimals > 2 ? 0.36 : 0.42, kWhite, 1, cv::LINE_AA);
    }
    return out;
}

cv::Mat FalseColourWithLegend(zebapi::Reconstruction& library, const cv::Mat& depth) {
    cv::Mat out;
    cv::hconcat(FalseColour(library, depth), FalseColourLegend(library, depth.rows), out);
    return out;
}

}  // namespace zebio

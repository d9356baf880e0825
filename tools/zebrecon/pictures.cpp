// False colour with a legend, grey renderings, the registration overlay and
// the montage.
#include "pictures.h"

#include "legend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <opencv2/imgproc.hpp>

namespace zebrecon {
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

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kPanelBackground(32, 32, 32);

// Array-new buffers handed out by the library.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};
template <typename T>
using LibraryBuffer = std::unique_ptr<T, ArrayDeleter<T>>;

cv::Mat FalseColourBgr(zebapi::Reconstruction& lib, unsigned short* depth, int width, int height) {
    unsigned char* rgb = nullptr;
    lib.Convert2RGB(&rgb, depth, width, height);
    LibraryBuffer<unsigned char> owned(rgb);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(height, width, CV_8UC3, rgb), bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

double PaletteEntryForDistance(double mm, double minMm, double maxMm) {
    if (maxMm <= minMm) return 0;
    const double k = (mm - minMm) / (maxMm - minMm) * kRendererScale;
    return std::clamp(k * kPaletteRampEnd / kRendererRampEnd, 0.0, kPaletteEntries - 1.0);
}

cv::Mat FalseColourWithLegend(zebapi::Reconstruction& lib, unsigned short* depth, int width, int height) {
    const cv::Mat picture = FalseColourBgr(lib, depth, width, height);
    int minMm = 0, maxMm = 0;
    lib.GetCustomDistanceRange(minMm, maxMm);

    unsigned char* palette = nullptr;
    int entries = 0;
    lib.GetColorBar(&palette, entries);
    LibraryBuffer<unsigned char> owned(palette);

    cv::Mat out(height, width + kLegendWidth, CV_8UC3, kPanelBackground);
    picture.copyTo(out(cv::Rect(0, 0, width, height)));
    if (!palette || entries <= 0) return out;

    // Near at the top, far at the bottom, one palette entry per bar row band.
    const int top = kLegendMargin, bottom = height - kLegendMargin;
    const int barLeft = width + kLegendMargin;
    const int barHeight = bottom - top;
    for (int y = 0; y < barHeight; ++y) {
        const int entry = std::min(entries - 1, y * entries / barHeight);
        const unsigned char* rgb = palette + 3 * entry;
        cv::line(out, {barLeft, top + y}, {barLeft + kLegendBarWidth - 1, top + y},
                 cv::Scalar(rgb[2], rgb[1], rgb[0]));
    }
    cv::rectangle(out, {barLeft - 1, top - 1}, {barLeft + kLegendBarWidth, bottom}, kWhite);

    for (const LegendTick& tick : LegendTicks(minMm, maxMm)) {
        const double entry = PaletteEntryForDistance(tick.mm, minMm, maxMm);
        const int y = top + static_cast<int>(std::lround(entry / (entries - 1) * (barHeight - 1)));
        cv::line(out, {barLeft + kLegendBarWidth, y}, {barLeft + kLegendBarWidth + 5, y}, kWhite);
        cv::putText(out, tick.label, {barLeft + kLegendBarWidth + 8, y + 5}, cv::FONT_HERSHEY_SIMPLEX, 0.42,
                    kWhite, 1, cv::LINE_AA);
    }
    return out;
}

cv::Mat DepthToGrey(const cv::Mat& depth16, int minMm, int maxMm) {
    cv::Mat grey(depth16.size(), CV_8UC1);
    const double span = std::max(1, maxMm - minMm);
    for (int r = 0; r < depth16.rows; ++r) {
        const unsigned short* in = depth16.ptr<unsigned short>(r);
        unsigned char* out = grey.ptr<unsigned char>(r);
        for (int c = 0; c < depth16.cols; ++c) {
            if (in[c] <= 1) {  // 0: no depth, 1: saturated
                out[c] = 0;
                continue;
            }
            const double t = std::clamp((in[c] - minMm) / span, 0.0, 1.0);
            out[c] = static_cast<unsigned char>(std::lround(255.0 - 215.0 * t));
        }
    }
    return grey;
}

cv::Mat RegistrationOverlay(zebapi::Reconstruction& lib, const cv::Mat& colorBgr, const cv::Mat& registered16) {
    cv::Mat registered = registered16.clone();
    const cv::Mat colour = FalseColourBgr(lib, registered.ptr<unsigned short>(), registered.cols, registered.rows);
    cv::Mat out = colorBgr.clone();
    for (int r = 0; r < out.rows; ++r) {
        const unsigned short* d = registered16.ptr<unsigned short>(r);
        const cv::Vec3b* fc = colour.ptr<cv::Vec3b>(r);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(r);
        for (int c = 0; c < out.cols; ++c)
            if (d[c] > 1)
                for (int k = 0; k < 3; ++k) o[c][k] = static_cast<unsigned char>((o[c][k] * 2 + fc[c][k] * 3) / 5);
    }
    return out;
}

cv::Mat Montage(const std::vector<Panel>& panels, int columns, int cellWidth, int cellHeight) {
    constexpr int kTitleHeight = 26;
    constexpr int kGap = 6;
    const int count = static_cast<int>(panels.size());
    const int rows = (count + columns - 1) / columns;
    const int stepX = cellWidth + kGap, stepY = cellHeight + kTitleHeight + kGap;
    cv::Mat out(rows * stepY + kGap, columns * stepX + kGap, CV_8UC3, cv::Scalar(18, 18, 18));
    for (int i = 0; i < count; ++i) {
        const int x0 = kGap + (i % columns) * stepX;
        const int y0 = kGap + (i / columns) * stepY;
        cv::Mat image = panels[i].image;
        if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        const double scale =
            std::min(static_cast<double>(cellWidth) / image.cols, static_cast<double>(cellHeight) / image.rows);
        const cv::Size size(std::max(1, static_cast<int>(image.cols * scale)),
                            std::max(1, static_cast<int>(image.rows * scale)));
        cv::Mat scaled;
        cv::resize(image, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        cv::Mat cell(cellHeight, cellWidth, CV_8UC3, kPanelBackground);
        scaled.copyTo(cell(cv::Rect((cellWidth - size.width) / 2, (cellHeight - size.height) / 2, size.width,
                                    size.height)));
        cell.copyTo(out(cv::Rect(x0, y0 + kTitleHeight, cellWidth, cellHeight)));
        cv::putText(out, panels[i].title, {x0 + 4, y0 + kTitleHeight - 8}, cv::FONT_HERSHEY_SIMPLEX, 0.6, kWhite,
                    1, cv::LINE_AA);
    }
    return out;
}

}  // namespace zebrecon

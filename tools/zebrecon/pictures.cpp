// Grey renderings, the registration overlay and the montage; false colour
// and its legend come from the file library.
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "zebreconstruction/io/false_colour.h"

namespace zebrecon {
namespace {

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kPanelBackground(32, 32, 32);

// The depth in false colour, BGR.
cv::Mat FalseColourBgr(zebapi::Reconstruction& lib, unsigned short* depth, int width, int height) {
    // The Mat only wraps `depth` without copying, so the rows must lie back to back, `width`
    // values each.
    return zebio::FalseColour(lib, cv::Mat(height, width, CV_16UC1, depth));
}

}  // namespace

double PaletteEntryForDistance(double mm, double minMm, double maxMm) {
    return zebio::PaletteEntryForDistance(mm, minMm, maxMm);
}

cv::Mat FalseColourWithLegend(zebapi::Reconstruction& lib, unsigned short* depth, int width, int height) {
    return zebio::FalseColourWithLegend(lib, cv::Mat(height, width, CV_16UC1, depth));
}

cv::Mat DepthToGrey(const cv::Mat& depth16, int minMm, int maxMm) {
    cv::Mat grey(depth16.size(), CV_8UC1);
    // At least 1, so that equal limits do not divide by zero.
    const double span = std::max(1, maxMm - minMm);
    for (int r = 0; r < depth16.rows; ++r) {
        const unsigned short* in = depth16.ptr<unsigned short>(r);
        unsigned char* out = grey.ptr<unsigned char>(r);
        for (int c = 0; c < depth16.cols; ++c) {
            if (in[c] <= 1) {  // 0: no depth, 1: saturated
                out[c] = 0;
                continue;
            }
            // Grey runs from 255 at minMm to 40 at maxMm, which keeps the farthest depth apart
            // from the black of missing pixels. Over 500 to 4500, a depth of 2500 gives t = 0.5
            // and grey 148. Depths outside the range take the nearer end's grey.
            const double t = std::clamp((in[c] - minMm) / span, 0.0, 1.0);
            out[c] = static_cast<unsigned char>(std::lround(255.0 - 215.0 * t));
        }
    }
    return grey;
}

cv::Mat RegistrationOverlay(zebapi::Reconstruction& lib, const cv::Mat& colorBgr, const cv::Mat& registered16) {
    // The clone gives FalseColourBgr a writable buffer without row gaps and leaves the caller's
    // image untouched.
    cv::Mat registered = registered16.clone();
    const cv::Mat colour = FalseColourBgr(lib, registered.ptr<unsigned short>(), registered.cols, registered.rows);
    cv::Mat out = colorBgr.clone();
    // Indexes the depth by the colour image's rows and columns, so registered16 must be at least
    // that large.
    for (int r = 0; r < out.rows; ++r) {
        const unsigned short* d = registered16.ptr<unsigned short>(r);
        const cv::Vec3b* fc = colour.ptr<cv::Vec3b>(r);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(r);
        // Mixes two parts photo with three parts false colour: 100 and 200 give (200 + 600) / 5 =
        // 160. Depths 0 and 1 leave the photo as it is.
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
    // Rounds up so a partly filled last row gets its space: 7 panels in 3 columns take 3 rows.
    // `columns` must be positive.
    const int rows = (count + columns - 1) / columns;
    const int stepX = cellWidth + kGap, stepY = cellHeight + kTitleHeight + kGap;
    cv::Mat out(rows * stepY + kGap, columns * stepX + kGap, CV_8UC3, cv::Scalar(18, 18, 18));
    for (int i = 0; i < count; ++i) {
        const int x0 = kGap + (i % columns) * stepX;
        const int y0 = kGap + (i / columns) * stepY;
        cv::Mat image = panels[i].image;
        // The cell below has three channels, so grey panels are converted first. `image` shares
        // its pixels with the panel, but the change of type makes cvtColor allocate a new buffer,
        // leaving the panel unchanged.
        if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        // The smaller ratio fits both sides and keeps the proportions: 640 x 480 in a 400 x 400
        // cell scales by 0.625 to 400 x 300, leaving 50 rows of background above and below.
        const double scale =
            std::min(static_cast<double>(cellWidth) / image.cols, static_cast<double>(cellHeight) / image.rows);
        // Truncation could bring a very narrow image to 0 pixels, which resize rejects.
        const cv::Size size(std::max(1, static_cast<int>(image.cols * scale)),
                            std::max(1, static_cast<int>(image.rows * scale)));
        cv::Mat scaled;
        cv::resize(image, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        cv::Mat cell(cellHeight, cellWidth, CV_8UC3, kPanelBackground);
        scaled.copyTo(cell(cv::Rect((cellWidth - size.width) / 2, (cellHeight - size.height) / 2, size.width,
                                    size.height)));
        cell.copyTo(out(cv::Rect(x0, y0 + kTitleHeight, cellWidth, cellHeight)));
        // The text baseline sits 8 pixels above the cell, inside the title strip.
        cv::putText(out, panels[i].title, {x0 + 4, y0 + kTitleHeight - 8}, cv::FONT_HERSHEY_SIMPLEX, 0.6, kWhite,
                    1, cv::LINE_AA);
    }
    return out;
}

}  // namespace zebrecon

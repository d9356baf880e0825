// Fuzz target: the stand-alone filters and fitting routines of filter_module
// with arbitrary sizes and content, each given exactly the buffer its
// documentation says it reads.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "fuzz_input.h"
#include "zebreconstruction/filter_module.h"

using zebapi::filter_module;
using zebfuzz::Buffer;
using zebfuzz::FuzzInput;

namespace {

// The bilateral filters cost up to 81 exponentials per pixel; keep one input
// cheap enough for a few hundred runs a second.
constexpr long long kMaxFilterPixels = 1 << 16;

// Draws an operation and a size, then rejects sizes that are too costly or outside the chosen
// filter's contract before allocating anything.
void ImageFilter(FuzzInput& in) {
    const int op = in.Pick(6);
    const int w = in.Dim(), h = in.Dim();
    const long long pixels = zebfuzz::PixelsOrFlag(w, h);
    if (pixels > kMaxFilterPixels || pixels == -2) return;
    // Negative sizes are outside these filters' contract except where they
    // allocate: there the array-length exception must come before any access.
    if (pixels == -1 && op != 3 && op != 4 && op != 5) return;
    // With both sides positive, -1 marks a size too large to back with a buffer. Past this line it
    // can only mean a side that is not positive.
    if (pixels == -1 && w > 0 && h > 0) return;
    // Flagged sizes get an empty buffer, so any pixel access by the filter is out of bounds and
    // shows up under a sanitizer.
    const long long n = pixels > 0 ? pixels : 0;
    auto image = Buffer<std::uint16_t>(n);
    if (n > 0) in.Fill(image.get(), static_cast<std::size_t>(n), in.Bool() ? 0x1fff : 0xffff);
    try {
        switch (op) {
            case 0: filter_module::medianFilter(image.get(), w, h); break;
            case 1: filter_module::medianFilter2(image.get(), w, h); break;
            case 2: filter_module::meanFilter(image.get(), w, h); break;
            case 3:
                filter_module::PixelFilter(image.get(), w, h, in.Int<std::int8_t>(), in.Int<std::int8_t>());
                break;
            case 4: filter_module::BilateralFiter(image.get(), w, h); break;
            default: {
                // The remainder keeps the sign of the byte, so the radius runs from -8 to 8; -10
                // gives -1, for example.
                const int radius = in.Int<std::int8_t>() % 9;
                // The 0.1 offset keeps both sigmas above zero: this one reaches 31.975 and sigmaR
                // 16383.85.
                double sigmaS = 0.1 + in.Int<std::uint8_t>() / 8.0;
                double sigmaR = 0.1 + in.Int<std::uint16_t>() / 4.0;
                filter_module::Bilateral_Filter(image.get(), radius, sigmaS, sigmaR, w, h);
                break;
            }
        }
    } catch (const std::exception&) {
    }
    // Also reached after a caught exception, when it reads whatever the filter left in the image.
    zebfuzz::Record(image.get(), n);
}

void Sampler(FuzzInput& in) {
    const int w = 1 + in.Pick(200), h = 1 + in.Pick(200);
    auto image = Buffer<std::uint16_t>(1LL * w * h);
    in.Fill(image.get(), static_cast<std::size_t>(w * h));
    // Coordinates inside the image, as the contract requires, fractional or not.
    const float x = (in.Int<std::uint16_t>() % (256 * (w - 1) + 1)) / 256.0f;
    // Steps of 1/256 with the last row included: h = 3 gives 0 to 512, so y runs from 0 to 2.0.
    // With h = 1 the divisor is 1 and y is 0.
    const float y = (in.Int<std::uint16_t>() % (256 * (h - 1) + 1)) / 256.0f;
    zebfuzz::Record(filter_module::bilinearInterpolation(image.get(), x, y, static_cast<unsigned short>(w)));
}

// Chains the steps of a bilateral filter for one pixel: a kernel and a window are taken around the
// same centre, then combined into one value.
void BilateralParts(FuzzInput& in) {
    const int ww = 1 + 2 * in.Pick(5), wh = 1 + 2 * in.Pick(5);  // odd windows
    // The image is at least as large as the window, so a valid centre always exists.
    const int w = ww + in.Pick(20), h = wh + in.Pick(20);
    auto image = Buffer<std::uint16_t>(1LL * w * h);
    in.Fill(image.get(), static_cast<std::size_t>(w * h));
    std::vector<double> spatial(ww * wh, 1.0 / (ww * wh)), kernel(ww * wh);
    std::vector<unsigned short> window(ww * wh);
    // Keeps the whole window inside the image: with wh = 5 and h = 8, y is 2 to 5 and the window
    // covers rows within 0 to 7.
    const int y = wh / 2 + in.Pick(h - wh + 1), x = ww / 2 + in.Pick(w - ww + 1);
    filter_module::GetFinalKernal(image.get(), ww, wh, spatial.data(), kernel.data(), y, x, 0, w, 1L * w * h);
    // The two calls order their arguments differently: this one takes the centre first and the
    // window height before its width.
    filter_module::GetWindowArray(y, x, 0, image.get(), window.data(), wh, ww, w, w * h);
    std::vector<double> weights(ww * wh);
    for (double& v : weights) v = in.Int<std::uint8_t>() / 128.0;
    zebfuzz::Record(kernel.data(), ww * wh);
    zebfuzz::Record(window.data(), ww * wh);
    // Either the computed kernel or arbitrary weights from 0 to about 1.99 are used, so the
    // weights need not add up to 1.
    zebfuzz::Record(filter_module::GetGuassNum(window.data(), in.Bool() ? kernel.data() : weights.data(), ww * wh));
}

void Fitting(FuzzInput& in) {
    switch (in.Pick(5)) {
        case 0: {
            // The count runs from -2 to 37. Zero and negative counts come with an empty vector, so
            // calcFPPN must not read samples for them.
            const int count = in.Pick(40) - 2;
            std::vector<float> samples(3 * (count > 0 ? count : 0));
            for (float& v : samples) v = in.Float();
            double coeffs[6] = {};
            filter_module::calcFPPN(samples.data(), count, coeffs, in.Bool());
            break;
        }
        case 1: {
            double m[6][6], inv[6][6];
            for (auto& row : m)
                for (double& v : row) v = in.Float();
            // The order runs from -1 to 6, the largest that fits the 6 x 6 arrays.
            filter_module::GetMatrixInverse(m, in.Pick(8) - 1, inv);
            break;
        }
        case 2: {
            const int n = in.Pick(7);
            // Each row holds n coefficients and the right-hand side. The row pointers stay valid
            // because rows is not resized after this.
            std::vector<std::vector<double>> rows(n, std::vector<double>(n + 1));
            std::vector<double*> ptrs;
            for (auto& row : rows) {
                for (double& v : row) v = in.Float();
                ptrs.push_back(row.data());
            }
            filter_module f;
            f.column_principle_gauss(n, ptrs.data());
            break;
        }
        case 3: {
            const int count = in.Pick(256);
            // The two extra entries leave room for interpolation: with count = 3 and step = 10 the
            // distance stays below 40, so k is at most 3 and k + 1 is 4, the last of five entries.
            std::vector<float> table(count + 2);
            for (float& v : table) v = in.Float();
            const int step = 1 + in.Pick(200);
            // A distance the table covers: k + 1 stays inside it.
            const float distance = (in.Int<std::uint16_t>() % (step * (count + 1) * 4)) / 4.0f;
            filter_module::calc_wiggling_error(table.data(), distance, step, 0);
            break;
        }
        default: {
            zebapi::kalman1_state s1;
            filter_module::kalman1_init(&s1, in.Float(), in.Float());
            zebapi::kalman2_state s2;
            float x[2] = {in.Float(), in.Float()};
            float p[2][2] = {{in.Float(), in.Float()}, {in.Float(), in.Float()}};
            filter_module::kalman2_init(&s2, x, p);
            // Several rounds are run so that later updates start from a state the earlier ones
            // changed.
            for (int i = 0; i < 4; ++i) {
                filter_module::kalman1_filter(&s1, in.Float());
                filter_module::kalman2_filter(&s2, in.Float());
            }
            break;
        }
    }
}

}  // namespace

// Keeps no state between inputs, so a failing input reproduces on its own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    switch (in.Pick(4)) {
        case 0: ImageFilter(in); break;
        case 1: Sampler(in); break;
        case 2: BilateralParts(in); break;
        default: Fitting(in); break;
    }
    return 0;
}

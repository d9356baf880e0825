// EdgeFilter: drops depth pixels whose 2 x 2 neighbourhood spreads more than
// a distance-banded threshold (flying pixels at object edges).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/checked_alloc.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {

// Largest allowed spread (root of summed squared deviations) for a block mean.
// The 2001..3000 band reuses the nearest band's 30.
inline unsigned EdgeThreshold(unsigned mean) {
    if (mean <= 1000) return 30;
    if (mean <= 2000) return 40;
    if (mean <= 3000) return 30;
    if (mean <= 4000) return 50;
    if (mean <= 5000) return 60;
    return 80;
}

// Filtered value of the pixel c whose right, lower and lower-right
// neighbours are r, b and d.
inline unsigned short EdgeFilterPixel(unsigned c, unsigned r, unsigned b, unsigned d) {
    const unsigned m = (c + r + b + d) >> 2;
    auto sq = [m](unsigned v) {
        const std::int64_t dv = static_cast<std::int64_t>(v) - m;
        return dv * dv;
    };
    // Up to 4 * 65535^2: beyond 32 bits, so summed in 64.
    const std::int64_t sum = sq(c) + sq(r) + sq(b) + sq(d);
    const auto s = static_cast<unsigned short>(
        static_cast<std::uint32_t>(std::sqrt(static_cast<double>(sum))));
    return s <= EdgeThreshold(m) ? static_cast<unsigned short>(c) : 0;
}

}  // namespace detail

void EdgeFilter(unsigned short* depth, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    std::unique_ptr<unsigned short[]> scratch(detail::NewImage<unsigned short>(width, height));
    for (std::size_t y = 0; y < h; ++y) {
        unsigned short* out = scratch.get() + y * w;
        if (y + 2 >= h) {
            std::memset(out, 0, w * sizeof(unsigned short));
            continue;
        }
        // Read as one continuous array: in the last column the right-hand
        // neighbours come from the start of the next rows.
        const unsigned short* c = depth + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            out[x] = detail::EdgeFilterPixel(c[x], c[x + 1], c[x + w], c[x + w + 1]);
        }
    }
    std::memcpy(depth, scratch.get(), w * h * sizeof(unsigned short));
}

}  // namespace zebapi

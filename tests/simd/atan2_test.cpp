// Accuracy of the single-precision arctangent against atan2 in double, and
// agreement of the vector kernel with the scalar function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "depth/depth_kernels.h"
#include "simd/atan2_kernel.h"
#include "support/atan2_batch.h"
#include "support/path_tests.h"

namespace zebapi {
namespace detail {
namespace {

using zebtest::Atan2Batch;
using zebtest::PhaseAtan2Batch;
using zebtest::SmallPhaseAtan2Batch;
using zebtest::kSanitized;

// Largest phase argument: (a - b) - (c - d) of four 10-bit samples.
constexpr int kMaxArg = 2046;
// Largest argument of the depth rows' arctangent: (a - b) - (c - d) of four
// 16-bit samples.
constexpr int kMaxPhaseArg = 131070;

std::int32_t OrderedBits(float f) {
    std::int32_t i;
    std::memcpy(&i, &f, 4);
    return i < 0 ? static_cast<std::int32_t>(0x80000000u - static_cast<std::uint32_t>(i)) : i;
}

std::int64_t UlpDistance(float a, float b) {
    return std::llabs(static_cast<std::int64_t>(OrderedBits(a)) - OrderedBits(b));
}

class Atan2Paths : public zebtest::PathTest {};

// Every integer pair of the domain (or every stride-th row under sanitizers),
// through the batch kernel on the path, with the scaled arguments (0.5 y,
// 0.5 x) as well: within 1 ulp of atan2 in double, and bit for bit the scalar
// function's result.
TEST_P(Atan2Paths, WithinOneUlpOfDoubleOnEveryIntegerPair) {
    const int rowStride = kSanitized ? 17 : 1;
    const int n = 2 * kMaxArg + 1;
    std::vector<float> ys(n), xs(n), hy(n), hx(n), ref(n), got(n), scalar(n), halved(n), phase(n);
    std::int64_t worst = 0, offByOne = 0, checked = 0;
    for (int yi = -kMaxArg; yi <= kMaxArg; yi += rowStride) {
        for (int k = 0; k < n; ++k) {
            const int xi = k - kMaxArg;
            ys[k] = static_cast<float>(yi);
            xs[k] = static_cast<float>(xi);
            hy[k] = 0.5f * ys[k];
            hx[k] = 0.5f * xs[k];
            ref[k] = static_cast<float>(std::atan2(static_cast<double>(yi), static_cast<double>(xi)));
            scalar[k] = Atan2(ys[k], xs[k]);
        }
        Atan2Batch(ys.data(), xs.data(), got.data(), n, Path());
        Atan2Batch(hy.data(), hx.data(), halved.data(), n, Path());
        PhaseAtan2Batch(ys.data(), xs.data(), phase.data(), n, Path());
        for (int k = 0; k < n; ++k) {
            const std::int64_t d = UlpDistance(got[k], ref[k]);
            if (d > worst) worst = d;
            if (d > 1) {
                ADD_FAILURE() << "atan2(" << yi << ", " << k - kMaxArg << ") = " << got[k] << ", double gives "
                              << ref[k] << ", " << d << " ulp";
                return;
            }
            if (d == 1) ++offByOne;
            ASSERT_EQ(OrderedBits(halved[k]), OrderedBits(got[k])) << yi << "," << k - kMaxArg;
            ASSERT_EQ(OrderedBits(got[k]), OrderedBits(scalar[k])) << yi << "," << k - kMaxArg;
            ASSERT_EQ(OrderedBits(phase[k]), OrderedBits(scalar[k])) << "phase form " << yi << "," << k - kMaxArg;
        }
        checked += n;
    }
    EXPECT_LE(worst, 1);
    RecordProperty("pairs", std::to_string(checked));
    RecordProperty("off_by_one", std::to_string(offByOne));
    std::printf("atan2 (%s): %lld pairs, %lld off by 1 ulp, none worse\n", zebtest::PathName(Path()),
                static_cast<long long>(checked), static_cast<long long>(offByOne));
}

TEST(Atan2, SpecialCasesMatchTheCLibrary) {
    struct Case { float y, x; };
    const Case cases[] = {{0, 0}, {0, -1}, {0, -2046}, {0, 5}, {3, 0}, {-3, 0}, {1, 1},
                          {-1, -1}, {1, -1}, {-1, 1}, {2046, -1}, {-2046, -1}, {-1, -2046}};
    for (const Case& c : cases) {
        const float want = std::atan2(c.y, c.x);
        EXPECT_LE(UlpDistance(Atan2(c.y, c.x), want), 1) << c.y << "," << c.x;
        EXPECT_EQ(std::signbit(Atan2(c.y, c.x)), std::signbit(want)) << c.y << "," << c.x;
    }
    EXPECT_EQ(Atan2(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(Atan2(0.0f, -7.0f), static_cast<float>(M_PI));
    for (int y = -50; y <= 50; ++y)
        for (int x = -50; x <= 50; ++x)
            ASSERT_EQ(OrderedBits(Atan2(-float(y), float(x))), OrderedBits(-Atan2(float(y), float(x))))
                << y << "," << x;
}

// Batch lengths that leave every possible tail after the 8-lane blocks, with
// the output written over one of the inputs.
TEST_P(Atan2Paths, BatchTailsAndInPlace) {
    for (std::size_t n = 0; n <= 19; ++n) {
        std::vector<float> y(n), x(n), out(n);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = static_cast<float>(static_cast<int>(i * 37 % 101) - 50);
            x[i] = static_cast<float>(static_cast<int>(i * 53 % 97) - 48);
        }
        std::vector<float> inplace = y;
        Atan2Batch(y.data(), x.data(), out.data(), n, Path());
        Atan2Batch(inplace.data(), x.data(), inplace.data(), n, Path());
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(OrderedBits(out[i]), OrderedBits(Atan2(y[i], x[i]))) << n << " " << i;
            ASSERT_EQ(OrderedBits(inplace[i]), OrderedBits(out[i]));
        }
    }
}

// The arctangent with Atan2Core's quotient in float and the error of the
// quotient from its exact remainder, and no double form anywhere: what the
// depth rows' operations compute away from the tie quotients.
struct FloatQuotientOps : ScalarAtanOps {
    static void OctantBase(bool nearX, bool nearY, float x, float& hi, float& lo) {
        SelectOctantBase<FloatQuotientOps>(nearX, nearY, x, hi, lo);
    }
    static void DivideSplit(float num, float den, float& q, float& qerr) {
        q = num / den;
        qerr = std::fma(-q, den, num) / den;
    }
};

// The pairs of the rows' domain where the float quotient alone gives another
// arctangent than the double form, in every reflection and halved: the
// depth rows' operations must take the double form there, in whatever lane
// of a vector the pair falls. Pairs with the same reduced quotient in
// another octant, and ordinary pairs in the other lanes, come out as the
// reference too.
TEST_P(Atan2Paths, PhaseFormTakesTheDoubleQuotientAtItsTies) {
    struct Tie {
        float y, x;
    };
    const Tie ties[] = {{3974, 65127}, {7948, 130254}, {68113, 56018}};
    std::vector<float> ys, xs;
    for (const Tie& t : ties) {
        // The listed pairs are real ties: without the double form the
        // arctangent moves by an ulp. If Atan2Core's steps change, the ties
        // move, and this says the list (and PhaseQuotientTies) is stale.
        EXPECT_NE(OrderedBits(Atan2Core<FloatQuotientOps>(t.y, t.x)), OrderedBits(Atan2(t.y, t.x)))
            << t.y << "," << t.x << " is no longer a tie of the float quotient";
        for (float sy : {1.0f, -1.0f})
            for (float sx : {1.0f, -1.0f})
                for (float scale : {1.0f, 0.5f}) {
                    ys.push_back(sy * scale * t.y);
                    xs.push_back(sx * scale * t.x);
                }
    }
    // The tie quotients reached from other octants: near the y axis (the
    // quotient is -x / y) and near the x axis for the ratio of the pair
    // between the axes.
    for (const Tie& t : {Tie{65127, 3974}, Tie{-65127, 3974}, Tie{12095, 124131}, Tie{-12095, -124131}}) {
        ys.push_back(t.y);
        xs.push_back(t.x);
    }
    // Ordinary pairs between them, so that the ties sit in varied lanes.
    const std::size_t count = ys.size();
    for (std::size_t i = 0; i < count; ++i) {
        ys.insert(ys.begin() + 2 * i, static_cast<float>(static_cast<int>(i * 7919 % 262141) - 131070));
        xs.insert(xs.begin() + 2 * i, static_cast<float>(static_cast<int>(i * 104729 % 262141) - 131070));
    }
    std::vector<float> got(ys.size());
    PhaseAtan2Batch(ys.data(), xs.data(), got.data(), ys.size(), Path());
    for (std::size_t k = 0; k < ys.size(); ++k)
        EXPECT_EQ(OrderedBits(got[k]), OrderedBits(Atan2(ys[k], xs[k]))) << "atan2(" << ys[k] << ", " << xs[k] << ")";
}

// A pseudo-random integer pair of the depth rows' arctangent domain from the
// generator state s, which it advances; the state's low bit is left free.
std::pair<int, int> NextPhasePair(std::uint64_t& s) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return {static_cast<int>((s >> 20) % (2 * kMaxPhaseArg + 1)) - kMaxPhaseArg,
            static_cast<int>((s >> 40) % (2 * kMaxPhaseArg + 1)) - kMaxPhaseArg};
}

// Pseudo-random pairs over the whole domain of the depth rows' arctangent,
// integers and halves: bit for bit the reference. (The exhaustive check of
// every pair is phase_atan2_exhaustive.cpp.)
TEST_P(Atan2Paths, PhaseFormMatchesTheReferenceAcrossTheRowsDomain) {
    const std::size_t n = kSanitized ? (1u << 16) : (1u << 21);
    std::vector<float> ys(n), xs(n), got(n);
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (std::size_t k = 0; k < n; ++k) {
        const auto [y, x] = NextPhasePair(s);
        const float scale = (s & 1) ? 0.5f : 1.0f;
        ys[k] = scale * static_cast<float>(y);
        xs[k] = scale * static_cast<float>(x);
    }
    PhaseAtan2Batch(ys.data(), xs.data(), got.data(), n, Path());
    for (std::size_t k = 0; k < n; ++k)
        ASSERT_EQ(OrderedBits(got[k]), OrderedBits(Atan2(ys[k], xs[k]))) << "atan2(" << ys[k] << ", " << xs[k] << ")";
}

// The rows' small-argument form (steps whose raw samples are all below 2048)
// on every integer pair of its domain, |y|, |x| <= kSmallPhaseArgLimit (every
// 17th row under sanitizers): bit for bit the reference, whose quotient is
// in double.
TEST_P(Atan2Paths, SmallArgumentFormMatchesTheReferenceOnEveryPairOfItsDomain) {
    const int rowStride = kSanitized ? 17 : 1;
    const int n = 2 * kSmallPhaseArgLimit + 1;
    std::vector<float> ys(n), xs(n), got(n);
    for (int k = 0; k < n; ++k) xs[k] = static_cast<float>(k - kSmallPhaseArgLimit);
    for (int yi = -kSmallPhaseArgLimit; yi <= kSmallPhaseArgLimit; yi += rowStride) {
        for (float& y : ys) y = static_cast<float>(yi);
        SmallPhaseAtan2Batch(ys.data(), xs.data(), got.data(), n, Path());
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(OrderedBits(got[k]), OrderedBits(Atan2(ys[k], xs[k]))) << "atan2(" << yi << ", " << xs[k] << ")";
    }
}

// The dual-frequency reference halves both phase arguments; its vector rows
// give the arctangent the integers themselves. Over the rows' domain both
// give the same bits: the tie pairs, the axes and the largest arguments, and
// pseudo-random integer pairs.
TEST(Atan2, HalvingBothPhaseArgumentsKeepsTheResult) {
    std::vector<std::pair<int, int>> pairs = {{3974, 65127}, {7948, 130254}, {68113, 56018}, {0, 0},
                                              {0, -1},       {0, 1},         {1, 0},         {-1, 0},
                                              {kMaxPhaseArg, kMaxPhaseArg},  {-kMaxPhaseArg, 1},
                                              {1, -kMaxPhaseArg},            {kMaxPhaseArg, -kMaxPhaseArg}};
    std::uint64_t s = 0x2545F4914F6CDD1Dull;
    for (int k = 0; k < (kSanitized ? (1 << 14) : (1 << 20)); ++k) pairs.push_back(NextPhasePair(s));
    for (const auto& [y, x] : pairs) {
        const float fy = static_cast<float>(y), fx = static_cast<float>(x);
        ASSERT_EQ(OrderedBits(Atan2(0.5f * fy, 0.5f * fx)), OrderedBits(Atan2(fy, fx)))
            << "atan2(" << y << ", " << x << ")";
    }
}

ZEB_INSTANTIATE_ON_EVERY_PATH(Atan2Paths);

}  // namespace
}  // namespace detail
}  // namespace zebapi

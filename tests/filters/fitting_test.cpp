// Calibration fitting: cofactor determinants and inverses, the fixed-pivot
// Gauss solver, the plane and quadratic-surface fits, wiggling lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zebreconstruction/filter_module.h"

namespace {

using zebapi::filter_module;
using Matrix = double[6][6];

// The array parameter decays to a pointer to rows of six, so this fills the caller's matrix in
// place. All six orders are written, whichever order is used later.
void Identity(Matrix m) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

TEST(Determinant, IdentityRowSwapAndSmallOrders) {
    Matrix m;
    Identity(m);
    EXPECT_EQ(filter_module::getA(m, 6), 1.0);
    // Swapping two array rows exchanges their six elements, and a single row exchange flips the
    // sign of a determinant, so 1 becomes -1.
    std::swap(m[1], m[4]);
    EXPECT_EQ(filter_module::getA(m, 6), -1.0);

    // Only the leading 3 x 3 block is used, although each row is still six wide in memory.
    // Expanding along row 0 gives 2 * (4 - 1) - 2 + 0 = 4.
    Matrix t = {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}};
    EXPECT_EQ(filter_module::getA(t, 3), 4.0);
    Matrix u = {{3, 8}, {4, 6}};
    EXPECT_EQ(filter_module::getA(u, 2), 3.0 * 6 - 8.0 * 4);
    EXPECT_EQ(filter_module::getA(u, 1), 3.0);
    // Orders below 1 must give 0, not the 1 that mathematics assigns to an empty determinant.
    EXPECT_EQ(filter_module::getA(u, 0), 0.0);
    EXPECT_EQ(filter_module::getA(u, -2), 0.0);
}

TEST(Adjugate, IsTheTransposedCofactorMatrix) {
    Matrix a = {{3, 8}, {4, 6}};
    Matrix adj = {};
    filter_module::getAStart(a, 2, adj);
    // The off-diagonal entries 8 and 4 differ, so a missing transpose shows up: the plain cofactor
    // matrix would hold -4 at [0][1] and -8 at [1][0].
    EXPECT_EQ(adj[0][0], 6.0);
    EXPECT_EQ(adj[0][1], -8.0);
    EXPECT_EQ(adj[1][0], -4.0);
    EXPECT_EQ(adj[1][1], 3.0);
    Matrix one = {{7}};
    filter_module::getAStart(one, 1, adj);
    // The cofactor of a 1 x 1 matrix is 1 whatever its entry, which lets the order 1 inverse below
    // come out as 1 / 4.
    EXPECT_EQ(adj[0][0], 1.0);
}

TEST(MatrixInverse, ProductWithInputIsIdentity) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    for (int n = 1; n <= 6; ++n) {
        Matrix a = {};
        // Adding 3 puts the diagonal between 2 and 4 while other entries stay within -1 and 1.
        // That moves the random matrices away from singular ones, where rounding could exceed the
        // 1e-12 tolerance.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) a[i][j] = entry(rng) + (i == j ? 3.0 : 0.0);
        Matrix inv = {};
        ASSERT_TRUE(filter_module::GetMatrixInverse(a, n, inv)) << n;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int k = 0; k < n; ++k) s += inv[i][k] * a[k][j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << "order " << n;
            }
        }
    }
    Matrix four = {{4}};
    Matrix inv = {};
    ASSERT_TRUE(filter_module::GetMatrixInverse(four, 1, inv));
    EXPECT_EQ(inv[0][0], 0.25);
}

TEST(MatrixInverse, SingularOrEmptyLeavesOutputUntouched) {
    Matrix twoEqualRows = {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}};
    // The determinant is 1 * 1 - NAN * 0, which is NaN rather than 0. A NaN compares unequal to 0,
    // so an equality test against zero alone would not reject this matrix.
    Matrix nanEntry = {{1, NAN}, {0, 1}};
    struct {
        const char* name;
        double (*m)[6];
        // Order 7 is larger than the 6 x 6 storage, so it has to be refused before any element of
        // a seventh row or column is touched.
        int n;
    } cases[] = {{"equal rows", twoEqualRows, 3}, {"nan", nanEntry, 2}, {"order 0", twoEqualRows, 0},
                 {"order 7", twoEqualRows, 7}};
    for (const auto& c : cases) {
        // Every entry gets the sentinel 42, including those outside order n, so a partial write
        // before the failure is detected too.
        Matrix out;
        for (auto& row : out)
            for (double& v : row) v = 42.0;
        EXPECT_FALSE(filter_module::GetMatrixInverse(c.m, c.n, out)) << c.name;
        for (auto& row : out)
            for (double v : row) EXPECT_EQ(v, 42.0) << c.name;
    }
}

// ---- column_principle_gauss ------------------------------------------------

TEST(ColumnPrincipleGauss, PivotsOnTheLastRowAndSwapsFromColumnK) {
    // Worked by hand: k = 0 swaps rows 0 and 2 in columns 0..3 and eliminates
    // with factors 1 and 2; k = 1 swaps rows 1 and 2 in columns 1..3 only and
    // eliminates with factor 3. Column 0 of rows 1 and 2 is never cleared.
    double r0[] = {2, 1, 1, 5};
    double r1[] = {1, 3, 2, 6};
    double r2[] = {1, 0, 0, 1};
    double* rows[] = {r0, r1, r2};
    filter_module fm;
    // The solution replaces the right-hand column. After elimination, x2 = -4 / -1 = 4, x1 = 3 - 4
    // = -1 and x0 = 1, while the leftover 1, 2 and 3 below the diagonal are ignored by back
    // substitution.
    fm.column_principle_gauss(3, rows);
    const double want[3][4] = {{1, 0, 0, 1}, {1, 1, 1, -1}, {2, 3, -1, 4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(rows[i][j], want[i][j]) << i << "," << j;
}

TEST(ColumnPrincipleGauss, ZeroPivotSkipsToBackSubstitution) {
    // Last row has 0 in column 0: back substitution on the unreduced system
    // gives x2 = 4 / 2, x1 = (7 - 1 * 2) / 2, x0 = 6 - 2.5 - 2.
    double r0[] = {1, 1, 1, 6};
    double r1[] = {5, 2, 1, 7};
    double r2[] = {0, 3, 2, 4};
    double* rows[] = {r0, r1, r2};
    filter_module fm;
    fm.column_principle_gauss(3, rows);
    EXPECT_EQ(r0[3], 1.5);
    EXPECT_EQ(r1[3], 2.5);
    EXPECT_EQ(r2[3], 2.0);
    // The swap would have moved the last row's 0 to the top, so these two checks tell the skipped
    // path from a completed elimination.
    EXPECT_EQ(r2[0], 0.0);  // no exchange happened
    EXPECT_EQ(r1[0], 5.0);

    double s0[] = {4, 2};
    double* single[] = {s0};
    fm.column_principle_gauss(1, single);
    EXPECT_EQ(s0[1], 0.5);
}

// ---- Least_squares ----------------------------------------------------------

std::string Row(std::initializer_list<double> values) {
    // The text must match the printed form exactly: six decimals, three spaces after every value
    // including the last, then a newline.
    std::string s;
    char buf[64];
    for (double v : values) {
        std::snprintf(buf, sizeof buf, "%f   ", v);
        s += buf;
    }
    return s + "\n";
}

TEST(LeastSquares, ExactPlaneAndPrintedSystem) {
    // z = 1 + 2x - y on four points with sum y = 5.
    std::vector<zebapi::Point3D> pts = {{0, 0, 1}, {1, 0, 3}, {0, 2, -1}, {2, 3, 2}};
    double out[3] = {};
    filter_module fm;
    // Capture has to start before the fit, because the system is printed during the call. The
    // whole of stdout is compared, so any extra output fails the test.
    testing::internal::CaptureStdout();
    fm.Least_squares(pts, out);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(out[0], 1.0, 1e-12);
    EXPECT_NEAR(out[1], 2.0, 1e-12);
    EXPECT_NEAR(out[2], -1.0, 1e-12);
    // N, sums of x, y, z, x^2, xy, y^2, xz, yz worked by hand.
    const std::string want = Row({4, 3, 5, 5}) + Row({3, 5, 6, 7}) + Row({5, 6, 13, 4});
    EXPECT_EQ(printed, want);
}

TEST(LeastSquares, ZeroSumOfYStopsEliminationAtOnce) {
    // Sum y = 0, so the last row starts with 0 and the system is
    // back-substituted as built. From z = 1 + 2x - y on these points the
    // rows are (4, 6, 0 | 16), (6, 14, 2 | 32), (0, 2, 4 | 0), so the result
    // is not the plane's (1, 2, -1).
    std::vector<zebapi::Point3D> pts = {{0, -1, 2}, {1, 1, 2}, {2, -1, 6}, {3, 1, 6}};
    double out[3] = {};
    filter_module fm;
    testing::internal::CaptureStdout();
    fm.Least_squares(pts, out);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, Row({4, 6, 0, 16}) + Row({6, 14, 2, 32}) + Row({0, 2, 4, 0}));
    // These expressions repeat the back substitution from the last unknown to the first, since the
    // results are compared exactly and a different order of operations could round differently.
    // They give c = 0, b = 32 / 14 and a of about 0.571.
    const double c = 0.0 / 4.0;
    const double b = (32.0 - 2.0 * c) / 14.0;
    const double a = (16.0 - (6.0 * b + 0.0 * c)) / 4.0;
    EXPECT_EQ(out[2], c);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(out[0], a);
}

// ---- calcFPPN ------------------------------------------------------------------

std::vector<float> SurfaceSamples(const double c[6]) {
    // The grid has 5 values of y and 6 of x, giving 30 points stored as 90 floats in x, y, z
    // triples. Coefficients are ordered 1, x, y, x^2, xy, y^2.
    std::vector<float> s;
    for (int iy = -2; iy <= 2; ++iy)
        for (int ix = -2; ix <= 3; ++ix) {
            const double x = ix * 0.5, y = iy * 0.5;
            s.push_back(static_cast<float>(x));
            s.push_back(static_cast<float>(y));
            s.push_back(static_cast<float>(c[0] + c[1] * x + c[2] * y + c[3] * x * x +
                                           c[4] * x * y + c[5] * y * y));
        }
    return s;
}

TEST(CalcFPPN, RecoversExactSurfacesInBothOrders) {
    const double cases[][6] = {{2, 3, 0, 0, 0, 0}, {0.5, -1, 0.25, 2, -0.75, 1.5}};
    for (const auto& c : cases) {
        std::vector<float> s = SurfaceSamples(c);
        const int count = static_cast<int>(s.size() / 3);
        // Both outputs must start at zero because the fit adds its coefficients to what is already
        // there.
        double low[6] = {}, high[6] = {};
        filter_module::calcFPPN(s.data(), count, low, false);
        filter_module::calcFPPN(s.data(), count, high, true);
        const int highOrder[6] = {3, 4, 5, 1, 2, 0};  // x^2, xy, y^2, x, y, 1
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(low[k], c[k], 1e-6) << k;
            EXPECT_NEAR(high[k], c[highOrder[k]], 1e-6) << k;
        }
    }
}

TEST(CalcFPPN, AddsIntoOutputAndSkipsSingularSystems) {
    const double c[6] = {2, 3, 0, 0, 0, 0};
    std::vector<float> s = SurfaceSamples(c);
    double out[6] = {};
    filter_module::calcFPPN(s.data(), static_cast<int>(s.size() / 3), out, false);
    filter_module::calcFPPN(s.data(), static_cast<int>(s.size() / 3), out, false);
    // Two identical fits add up, so the constant 2 becomes 4 and the x coefficient 3 becomes 6. A
    // caller that wants a single result must clear the array first.
    EXPECT_NEAR(out[0], 4.0, 1e-6);
    EXPECT_NEAR(out[1], 6.0, 1e-6);

    // No points, or points all on one line: singular, output kept.
    std::vector<float> line = {0, 0, 1, 1, 0, 2, 2, 0, 3, 3, 0, 4, 4, 0, 5, 5, 0, 6, 6, 0, 7};
    // With count 7 every y is 0, so the sums involving y vanish and leave zero rows in the system.
    // Counts 0 and -4 supply no points at all.
    for (int count : {0, -4, 7}) {
        double keep[6] = {9, 9, 9, 9, 9, 9};
        filter_module::calcFPPN(line.data(), count, keep, false);
        for (double v : keep) EXPECT_EQ(v, 9.0) << count;
    }
}

// ---- calc_wiggling_error -------------------------------------------------------

TEST(WigglingError, InterpolatesBetweenSamples) {
    float table[] = {1.0f, 10.0f, 30.0f, 31.0f};
    // 150 / 100 = 1.5 selects sample 1 and goes halfway to sample 2, giving 20.
    EXPECT_FLOAT_EQ(filter_module::calc_wiggling_error(table, 150.0f, 100, 0), 10.0f + 0.5f * 20.0f);
    EXPECT_FLOAT_EQ(filter_module::calc_wiggling_error(table, 200.0f, 100, 0), 30.0f);
    // 25 / 50 = 0.5 lies halfway between 1 and 10, giving 5.5. The last argument, 7, does not
    // enter the expected value.
    EXPECT_FLOAT_EQ(filter_module::calc_wiggling_error(table, 25.0f, 50, 7), 1.0f + 0.5f * 9.0f);
    EXPECT_FLOAT_EQ(filter_module::calc_wiggling_error(table, 0.0f, 100, 0), 1.0f);
}

}  // namespace

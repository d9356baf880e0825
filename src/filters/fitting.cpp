// Least-squares fits used to calibrate the fixed-pattern phase noise: the
// quadratic surface, the plane, the Gauss solver, cofactor determinants and
// inverses of order up to 6, and wiggling-table interpolation.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "zebreconstruction/filter_module.h"

namespace zebapi {

namespace {

// Matrices are rows of six doubles; only the leading n x n block is used.
constexpr int kMaxOrder = 6;
// Six terms of the quadratic surface c0 + c1 x + c2 y + c3 x^2 + c4 xy + c5 y^2.
constexpr int kSurfaceTerms = 6;
// Unknowns of the plane z = c0 + c1 x + c2 y.
constexpr int kPlaneOrder = 3;

// Copies `a` without row `skipRow` and column `skipCol` into a zeroed minor.
void Minor(double (*a)[kMaxOrder], int n, int skipRow, int skipCol,
           double (*minor)[kMaxOrder]) {
    // Clears all six rows and columns, because the copy below fills only the leading block of
    // order n - 1.
    for (int r = 0; r < kMaxOrder; ++r) {
        for (int c = 0; c < kMaxOrder; ++c) minor[r][c] = 0.0;
    }
    int mr = 0;
    for (int r = 0; r < n; ++r) {
        if (r == skipRow) continue;
        int mc = 0;
        for (int c = 0; c < n; ++c) {
            if (c == skipCol) continue;
            // The write indices advance only past kept rows and columns, which closes the gap:
            // with n = 3, skipRow 0 and skipCol 1, a[1][2] lands in minor[0][1].
            minor[mr][mc++] = a[r][c];
        }
        ++mr;
    }
}

}  // namespace

// Determinant by recursive expansion along row 0, with alternating signs. For rows (1, 2) and (3,
// 4) it computes 1 * 4 - 2 * 3 = -2. An order outside 1 to 6 gives 0, which GetMatrixInverse
// reports as not invertible.
double filter_module::getA(double (*matrix)[6], int n) {
    if (n == 1) return matrix[0][0];
    // Orders beyond 6 do not fit the rows of six and are not expanded.
    if (n < 1 || n > kMaxOrder) return 0.0;
    double total = 0.0;
    double minor[kMaxOrder][kMaxOrder];
    for (int j = 0; j < n; ++j) {
        Minor(matrix, n, 0, j, minor);
        const double term = matrix[0][j] * getA(minor, n - 1);
        if (j % 2 == 0) {
            total += term;
        } else {
            total -= term;
        }
    }
    return total;
}

void filter_module::getAStart(double (*matrix)[6], int n, double (*adjugate)[6]) {
    if (n < 1 || n > kMaxOrder) return;
    if (n == 1) {
        // The minor of a 1 x 1 matrix has order 0, for which getA returns 0, so the cofactor 1 is
        // set directly.
        adjugate[0][0] = 1.0;
        return;
    }
    double minor[kMaxOrder][kMaxOrder];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            Minor(matrix, n, i, j, minor);
            const double cofactor = getA(minor, n - 1);
            // The swapped indices transpose the cofactors, as the inverse needs. Rows (1, 2) and
            // (3, 4) become (4, -2) and (-3, 1).
            adjugate[j][i] = (i + j) % 2 == 0 ? cofactor : -cofactor;
        }
    }
}

// Inverse as adjugate over determinant. On false, inverse is left untouched; on success only its
// leading n x n block is written.
bool filter_module::GetMatrixInverse(double (*matrix)[6], int n, double (*inverse)[6]) {
    const double det = getA(matrix, n);
    if (det == 0.0 || std::isnan(det)) return false;
    double adjugate[kMaxOrder][kMaxOrder];
    getAStart(matrix, n, adjugate);
    const double scale = 1.0 / det;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) inverse[i][j] = adjugate[i][j] * scale;
    }
    return true;
}

// Fits the quadratic surface to count packed x, y, z triples through the normal equations, then
// adds the result to coeffs. The flag highOrderFirst picks the order of the terms and therefore of
// the coefficients.
void filter_module::calcFPPN(float* samples, int count, double* coeffs, bool highOrderFirst) {
    std::vector<Point3D> points;
    if (count > 0) {
        points.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            points[i] = {samples[3 * static_cast<std::size_t>(i)],
                         samples[3 * static_cast<std::size_t>(i) + 1],
                         samples[3 * static_cast<std::size_t>(i) + 2]};
        }
    }

    double normal[kMaxOrder][kMaxOrder] = {};
    double rhs[kSurfaceTerms] = {};
    for (const Point3D& p : points) {
        double phi[kSurfaceTerms];
        if (highOrderFirst) {
            phi[0] = p.x * p.x; phi[1] = p.x * p.y; phi[2] = p.y * p.y;
            phi[3] = p.x;       phi[4] = p.y;       phi[5] = 1.0;
        } else {
            phi[0] = 1.0;       phi[1] = p.x;       phi[2] = p.y;
            phi[3] = p.x * p.x; phi[4] = p.x * p.y; phi[5] = p.y * p.y;
        }
        for (int r = 0; r < kSurfaceTerms; ++r) {
            for (int c = 0; c < kSurfaceTerms; ++c) normal[r][c] += phi[r] * phi[c];
            rhs[r] += p.z * phi[r];
        }
    }

    double inverse[kMaxOrder][kMaxOrder];
    // With no samples the matrix is all zero and its determinant is 0, so coeffs stays as the
    // caller passed it.
    if (!GetMatrixInverse(normal, kSurfaceTerms, inverse)) return;
    for (int k = 0; k < kSurfaceTerms; ++k) {
        double s = 0.0;
        for (int j = 0; j < kSurfaceTerms; ++j) s += inverse[k][j] * rhs[j];
        // Adds to the existing value, so coeffs must be initialised before the call and repeated
        // calls accumulate.
        coeffs[k] += s;
    }
}

// Fits a plane to the points by building the 3 x 4 augmented normal equations, right-hand side in
// the last column, and solving them in place. Unlike calcFPPN it overwrites coeffs.
void filter_module::Least_squares(std::vector<Point3D>& points, double* coeffs) {
    const double n = static_cast<double>(points.size());
    double sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
    for (const Point3D& p : points) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
        sxx += p.x * p.x;
        sxy += p.x * p.y;
        syy += p.y * p.y;
        sxz += p.x * p.z;
        syz += p.y * p.z;
    }
    std::vector<double> storage = {n,  sx,  sy,  sz,   //
                                   sx, sxx, sxy, sxz,  //
                                   sy, sxy, syy, syz};
    // Row pointers into storage. The solver swaps values rather than pointers, so rows[k] still
    // addresses row k when the solution is read from its last column.
    double* rows[kPlaneOrder] = {&storage[0], &storage[4], &storage[8]};
    for (double* row : rows) {
        for (int c = 0; c <= kPlaneOrder; ++c) std::printf("%f   ", row[c]);
        std::printf("\n");
    }
    column_principle_gauss(kPlaneOrder, rows);
    for (int k = 0; k < kPlaneOrder; ++k) coeffs[k] = rows[k][kPlaneOrder];
}

// Gaussian elimination that always pivots on the last row (moved up into
// row k), followed by back substitution into column n.
void filter_module::column_principle_gauss(int n, double** a) {
    const int last = n - 1;
    for (int k = 0; k + 1 < n; ++k) {
        const double pivot = a[last][k];
        if (pivot == 0.0 || std::isnan(pivot)) break;
        // Columns left of k are not read again, so the swap starts at k.
        for (int c = k; c <= n; ++c) std::swap(a[k][c], a[last][c]);
        for (int i = k + 1; i < n; ++i) {
            // The factor a[i][k] / a[k][k] is recomputed for each column, so a[i][k] must stay
            // intact; that is why c starts at k + 1. The entries below the diagonal keep stale
            // values, which back substitution does not read.
            for (int c = k + 1; c <= n; ++c) a[i][c] = a[i][c] - a[i][k] / a[k][k] * a[k][c];
        }
    }
    // Runs upwards because row i needs the unknowns of the rows below it, already stored in column
    // n.
    for (int i = n - 1; i >= 0; --i) {
        double s = 0.0;
        for (int j = i + 1; j < n; ++j) s += a[i][j] * a[j][n];
        a[i][n] = (a[i][n] - s) / a[i][i];
    }
}

// Linear interpolation between table entries spaced step apart. Distance 250 with step 100 gives k
// = 2 and r = 50, halfway between table[2] and table[3]. The caller must pass a non-zero step and
// a distance for which both k and k + 1 lie inside the table.
float filter_module::calc_wiggling_error(float* table, float distance, int step, int) {
    const int k = static_cast<int>(distance / static_cast<float>(step));
    const float r = distance - static_cast<float>(k * step);
    const double lo = table[k];
    const double hi = table[k + 1];
    return static_cast<float>(static_cast<double>(r) * (hi - lo) / static_cast<double>(step) + lo);
}

}  // namespace zebapi

// Stand-alone filters for 16-bit depth images, two scalar Kalman filters and
// the least-squares fits used to calibrate the fixed-pattern phase noise.
// Nothing here keeps state between calls; images are row-major, width values
// per row, changed in place.
#pragma once

#include <vector>

#include "zebreconstruction/export.h"

namespace zebapi {

// A sample position (x, y) and its measured value z.
struct Point3D {
    double x;
    double y;
    double z;
};

// One-state Kalman filter record, owned by the caller.
struct kalman1_state {
    float estimate;           // x
    float transition;         // A
    float observation;        // H
    float process_noise;      // q
    float measurement_noise;  // r
    float covariance;         // p
    float gain;               // gain of the last update
};

// Two-state (value and rate) Kalman filter record, owned by the caller.
struct kalman2_state {
    float estimate[2];        // x0, x1
    float transition[2][2];   // A, row-major
    float observation[2];     // H0, H1
    float process_noise[2];   // q0, q1
    float measurement_noise;  // r
    float covariance[2][2];   // P, row-major
    float gain[2];            // g0, g1 of the last update
};

class ZEB_API filter_module {
public:
    // --- median, mean and pixel filters --------------------------------------
    // 3 x 3 median of the interior, sliding window, in place.
    static void medianFilter(unsigned short* image, int width, int height);
    // 3 x 3 median of every pixel, window clipped at the border, in place.
    static void medianFilter2(unsigned short* image, int width, int height);
    // 3 x 3 mean of every pixel, window clipped at the border, in place.
    static void meanFilter(unsigned short* image, int width, int height);
    // Fills holes (0) with the most frequent value of their 5 x 5 neighbourhood.
    static void PixelFilter(unsigned short* image, int width, int height, int innerThreshold,
                            int outerThreshold);
    // Bilinear sample at column x, row y; coordinates must lie inside the image.
    static float bilinearInterpolation(unsigned short const* image, float x, float y,
                                       unsigned short rowLength);

    // --- bilateral filters ---------------------------------------------------
    // Fixed 9 x 9 window, spatial sigma 3, range sigma 40, 16-bit accumulation.
    static void BilateralFiter(unsigned short* image, int width, int height);
    static void GetFinalKernal(unsigned short* src, int windowWidth, int windowHeight,
                               double* spatial, double* finalKernel, int y, int x, int plane,
                               int imageWidth, long planeSize);
    static void GetWindowArray(int y, int x, int plane, unsigned short* src,
                               unsigned short* window, int windowHeight, int windowWidth,
                               int imageWidth, int planeSize);
    static unsigned short GetGuassNum(unsigned short* values, double* weights, int n);
    // Circular window of `radius`, replicated border, double accumulation.
    static void Bilateral_Filter(unsigned short* image, int radius, double sigmaSpatial,
                                 double sigmaRange, int width, int height);

    // --- scalar Kalman filters -----------------------------------------------
    static void kalman1_init(kalman1_state* state, float estimate, float covariance);
    static float kalman1_filter(kalman1_state* state, float measurement);
    static void kalman2_init(kalman2_state* state, float* estimate, float (*covariance)[2]);
    static float kalman2_filter(kalman2_state* state, float measurement);

    // --- calibration fitting -------------------------------------------------
    // Least-squares quadratic surface through (x, y, z) float triples; the six
    // coefficients are added into `coeffs`.
    static void calcFPPN(float* samples, int count, double* coeffs, bool highOrderFirst);
    // Plane z = a + b x + c y through the points; prints the normal equations.
    void Least_squares(std::vector<Point3D>& points, double* coeffs);
    // Solves n rows of n + 1 doubles in place; the solution replaces column n.
    void column_principle_gauss(int n, double** rows);
    static bool GetMatrixInverse(double (*matrix)[6], int n, double (*inverse)[6]);
    static double getA(double (*matrix)[6], int n);
    static void getAStart(double (*matrix)[6], int n, double (*adjugate)[6]);
    static float calc_wiggling_error(float* table, float distance, int step, int unused);
};

}  // namespace zebapi

// One-state and two-state scalar Kalman filters.
#include <gtest/gtest.h>

#include "zebreconstruction/filter_module.h"

namespace {

using zebapi::filter_module;

// The gain is preset to 0.75 because the state starts zeroed: had it stayed 0, the last check
// could not tell a gain left alone from one reset to zero.
TEST(Kalman1, InitSetsTheModel) {
    zebapi::kalman1_state s{};
    s.gain = 0.75f;
    filter_module::kalman1_init(&s, 12.0f, 3.0f);
    EXPECT_EQ(s.estimate, 12.0f);
    EXPECT_EQ(s.transition, 1.0f);
    EXPECT_EQ(s.observation, 1.0f);
    EXPECT_EQ(s.process_noise, 200.0f);
    EXPECT_EQ(s.measurement_noise, 500.0f);
    EXPECT_EQ(s.covariance, 3.0f);
    EXPECT_EQ(s.gain, 0.75f);  // untouched
}

TEST(Kalman1, TwoMeasurementsOfOneThousand) {
    zebapi::kalman1_state s{};
    filter_module::kalman1_init(&s, 0.0f, 1.0f);
    // Predicted covariance 1 + 200 = 201, gain 201 / 701.
    const double gain1 = 201.0 / 701.0;
    // The estimate starts at 0, so the innovation is the full 1000 and the result is 1000 * 201 /
    // 701, about 286.7.
    EXPECT_FLOAT_EQ(filter_module::kalman1_filter(&s, 1000.0f), 1000.0 * gain1);
    EXPECT_FLOAT_EQ(s.gain, gain1);
    EXPECT_FLOAT_EQ(s.covariance, 201.0 * 500.0 / 701.0);
    // The covariance grows by q again before the second update.
    const double p2 = 201.0 * 500.0 / 701.0 + 200.0;
    // In numbers, p2 is about 143.4 + 200 = 343.4, gain2 about 343.4 / 843.4 = 0.407, and the
    // estimate moves from 286.7 to about 577.1.
    const double gain2 = p2 / (p2 + 500.0);
    const double x2 = 1000.0 * gain1 + gain2 * (1000.0 - 1000.0 * gain1);
    EXPECT_FLOAT_EQ(filter_module::kalman1_filter(&s, 1000.0f), x2);
    // The gain rises because the predicted covariance went from 201 to about 343 while the
    // measurement noise stayed at 500.
    EXPECT_GT(s.gain, gain1);
    EXPECT_FLOAT_EQ(s.covariance, p2 * (1.0 - gain2));
}

TEST(Kalman1, TransitionAndObservationFactors) {
    // A = 2, H = 0.5, q = r = p = 1, x = 1, z = 3: x' = 2, p' = 4 + 1 = 5,
    // gain = 2.5 / (1.25 + 1) = 10 / 9, x = 2 + 10/9 * (3 - 1) = 38 / 9,
    // p = 5 * (1 - 5/9) = 20 / 9.
    zebapi::kalman1_state s{1.0f, 2.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f};
    // The state above is filled by position, so reordering the members of kalman1_state would
    // silently change the model under test.
    EXPECT_FLOAT_EQ(filter_module::kalman1_filter(&s, 3.0f), 38.0f / 9.0f);
    EXPECT_FLOAT_EQ(s.gain, 10.0f / 9.0f);
    EXPECT_FLOAT_EQ(s.covariance, 20.0f / 9.0f);
}

TEST(Kalman2, InitAndFirstMeasurement) {
    zebapi::kalman2_state s{};
    float x[2] = {0.0f, 0.0f};
    float p[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    filter_module::kalman2_init(&s, x, p);
    EXPECT_EQ(s.transition[0][0], 1.0f);
    EXPECT_EQ(s.transition[0][1], 0.1f);
    EXPECT_EQ(s.transition[1][0], 0.0f);
    EXPECT_EQ(s.transition[1][1], 1.0f);
    EXPECT_EQ(s.observation[0], 1.0f);
    EXPECT_EQ(s.observation[1], 0.0f);
    EXPECT_EQ(s.process_noise[0], 1e-6f);
    EXPECT_EQ(s.process_noise[1], 1e-6f);
    EXPECT_EQ(s.measurement_noise, 1e-6f);

    const float x0 = filter_module::kalman2_filter(&s, 1.0f);
    EXPECT_NEAR(x0, 0.999999f, 1e-7);
    EXPECT_NEAR(s.gain[0], 0.999999f, 1e-7);
    // The second gain is exactly 0: covariance[1][0] starts at 0, transition[1][0] keeps it there,
    // and observation[1] is 0. The second estimate therefore ignores this measurement.
    EXPECT_EQ(s.gain[1], 0.0f);
    EXPECT_EQ(s.estimate[1], 0.0f);
    // The exact result is close to 1e-6, but 1 - gain is formed in single precision, where values
    // just below 1 lie 2^-24 apart. Sixteen such steps give about 9.54e-7, and the tolerance is
    // too tight for fifteen or seventeen.
    EXPECT_NEAR(s.covariance[0][0], 9.5e-7f, 0.1e-7);
    EXPECT_FLOAT_EQ(s.covariance[0][1], 1.0f);
    EXPECT_EQ(s.covariance[1][0], 0.0f);
    EXPECT_FLOAT_EQ(s.covariance[1][1], 1.000001f);
}

// Steps worked by hand on values exact in single precision.
struct Kalman2Case {
    const char* name;
    // From here to P the fields hold the state before the step; z is the measurement, and the want
    // fields hold the state after it.
    float x[2];
    float A[2][2];
    float H[2];
    float q[2];
    float r;
    float P[2][2];
    float z;
    float wantX[2];
    float wantP[2][2];
    float wantGain[2];
};

TEST(Kalman2, StepsUseValuesJustWritten) {
    // Where H is 0 the gain is 0 / r, so the update leaves the prediction visible unchanged. r
    // must stay nonzero there, since it is all that remains of the divisor.
    const Kalman2Case cases[] = {
        // x1 is predicted from the new x0: (3, 7) -> (6, 6), not (6, 3).
        {"state order", {3, 7}, {{2, 0}, {1, 0}}, {0, 0}, {0, 0}, 1, {{0, 0}, {0, 0}}, 5,
         {6, 6}, {{0, 0}, {0, 0}}, {0, 0}},
        // Prediction only (H = 0): x0 = 5 + 12 = 17, x1 = 3 * 17 + 24 = 75;
        // P00 = 1 + 2*3 + 0.5 = 7.5; P01 = 2 + 4*4 = 18;
        // P10 = 3 * 7.5 + 2*3 = 28.5; P11 = 3 * 18 + 4*4 + 0.25 = 70.25.
        {"covariance order", {5, 6}, {{1, 2}, {3, 4}}, {0, 0}, {0.5f, 0.25f}, 1,
         {{1, 2}, {3, 4}}, 9, {17, 75}, {{7.5f, 18}, {28.5f, 70.25f}}, {0, 0}},
        // x = (6, 4); P00 = 1 + 2 = 3, P01 = 0 + 1 = 1, P10 = 0 + 2 = 2, P11 = 1;
        // t0 = 3 + 2 = 5, t1 = 2 + 2 = 4, s = (5 + 3) + 8 = 16, g = (5/16, 1/4);
        // e = (30 - 6) - 8 = 16; x = (6 + 5, 4 + 4) = (11, 8);
        // P00 = 3 * (1 - 5/16), P01 = 1 * (1 - 10/16), P10 = 2 * (1 - 1/4),
        // P11 = 1 * (1 - 2/4).
        {"update", {2, 4}, {{1, 1}, {0, 1}}, {1, 2}, {0, 0}, 3, {{1, 0}, {2, 1}}, 30, {11, 8},
         {{2.0625f, 0.375f}, {1.5f, 0.5f}}, {0.3125f, 0.25f}},
    };
    for (const auto& c : cases) {
        // The state is filled directly, since kalman2_init sets its own model. A fresh one for
        // each case keeps results from carrying over.
        zebapi::kalman2_state s{};
        s.estimate[0] = c.x[0];
        s.estimate[1] = c.x[1];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                s.transition[i][j] = c.A[i][j];
                s.covariance[i][j] = c.P[i][j];
            }
        s.observation[0] = c.H[0];
        s.observation[1] = c.H[1];
        s.process_noise[0] = c.q[0];
        s.process_noise[1] = c.q[1];
        s.measurement_noise = c.r;
        // This check also performs the filter step, so it has to come before the checks that read
        // the state.
        EXPECT_EQ(filter_module::kalman2_filter(&s, c.z), c.wantX[0]) << c.name;
        EXPECT_EQ(s.estimate[1], c.wantX[1]) << c.name;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_EQ(s.covariance[i][j], c.wantP[i][j]) << c.name << " P" << i << j;
        EXPECT_EQ(s.gain[0], c.wantGain[0]) << c.name;
        EXPECT_EQ(s.gain[1], c.wantGain[1]) << c.name;
    }
}

}  // namespace

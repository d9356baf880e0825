// One-state and two-state scalar Kalman filters over a caller-owned record,
// one measurement per call, all in single precision.
#include "zebreconstruction/filter_module.h"

namespace zebapi {

namespace {
// Smooths a stream of scalar measurements with the usual predict-then-correct cycle. The caller's
// record carries the model, estimate and covariance from one call to the next, so an init must
// fill it before the first filter call, and separate signals need separate records. The one-state
// filter expects the value to stay where it was; the two-state filter also tracks a rate but
// returns just the value.
constexpr float kKalman1ProcessNoise = 200.0f;
constexpr float kKalman1MeasurementNoise = 500.0f;
// Value-and-rate model: the rate feeds the value with a factor of 0.1.
constexpr float kKalman2RateStep = 0.1f;
constexpr float kKalman2Noise = 1e-6f;
}  // namespace

// The gain is not set here; kalman1_filter computes it on each call before storing it.
void filter_module::kalman1_init(kalman1_state* state, float estimate, float covariance) {
    state->estimate = estimate;
    state->transition = 1.0f;
    state->observation = 1.0f;
    state->process_noise = kKalman1ProcessNoise;
    state->measurement_noise = kKalman1MeasurementNoise;
    state->covariance = covariance;
}

// With the constants from kalman1_init, a covariance of 300 predicts to 500 and the gain is 500 /
// (500 + 500) = 0.5. An estimate of 1000 and a measurement of 1100 then give 1050, with a new
// covariance of 250.
float filter_module::kalman1_filter(kalman1_state* state, float measurement) {
    const float a = state->transition;
    const float h = state->observation;
    const float predicted = a * state->estimate;
    const float predictedCov = a * a * state->covariance + state->process_noise;
    const float gain = (predictedCov * h) / (h * (predictedCov * h) + state->measurement_noise);
    state->gain = gain;
    state->estimate = predicted + gain * (measurement - predicted * h);
    state->covariance = predictedCov * (1.0f - gain * h);
    return state->estimate;
}

// The arrays passed in must hold two estimates and a full 2 x 2 covariance. With this transition
// an estimate of {10, 2} predicts to {10.2, 2}.
void filter_module::kalman2_init(kalman2_state* state, float* estimate, float (*covariance)[2]) {
    state->estimate[0] = estimate[0];
    state->estimate[1] = estimate[1];
    state->transition[0][0] = 1.0f;
    state->transition[0][1] = kKalman2RateStep;
    state->transition[1][0] = 0.0f;
    state->transition[1][1] = 1.0f;
    state->observation[0] = 1.0f;
    state->observation[1] = 0.0f;
    state->process_noise[0] = kKalman2Noise;
    state->process_noise[1] = kKalman2Noise;
    state->measurement_noise = kKalman2Noise;
    state->covariance[0][0] = covariance[0][0];
    state->covariance[0][1] = covariance[0][1];
    state->covariance[1][0] = covariance[1][0];
    state->covariance[1][1] = covariance[1][1];
}

// The filter's own update: each step reads what the steps before it have
// just written, including the predicted x0 and P00 in the same call.
float filter_module::kalman2_filter(kalman2_state* state, float measurement) {
    float* x = state->estimate;
    float (*A)[2] = state->transition;
    float (*P)[2] = state->covariance;
    const float* H = state->observation;
    const float* q = state->process_noise;
    const float r = state->measurement_noise;

    x[0] = A[0][0] * x[0] + A[0][1] * x[1];
    x[1] = A[1][0] * x[0] + A[1][1] * x[1];
    P[0][0] = A[0][0] * P[0][0] + A[0][1] * P[1][0] + q[0];
    P[0][1] = A[0][0] * P[0][1] + A[1][1] * P[1][1];
    P[1][0] = A[1][0] * P[0][0] + A[0][1] * P[1][0];
    P[1][1] = A[1][0] * P[0][1] + A[1][1] * P[1][1] + q[1];

    const float t0 = P[0][0] * H[0] + P[0][1] * H[1];
    const float t1 = P[1][0] * H[0] + P[1][1] * H[1];
    // With H = {1, 0} this reduces to P[0][0] + r, and t0 and t1 are the first column of P.
    const float s = (H[0] * t0 + r) + H[1] * t1;
    state->gain[0] = t0 / s;
    state->gain[1] = t1 / s;
    const float g0 = state->gain[0];
    const float g1 = state->gain[1];

    const float e = (measurement - x[0] * H[0]) - x[1] * H[1];
    x[0] = x[0] + g0 * e;
    // H[1] is 0, so the rate is never measured directly; it is corrected through P[1][0], which
    // sets g1.
    x[1] = x[1] + g1 * e;
    P[0][0] = P[0][0] * (1.0f - H[0] * g0);
    P[0][1] = P[0][1] * (1.0f - g0 * H[1]);
    P[1][0] = P[1][0] * (1.0f - H[0] * g1);
    P[1][1] = P[1][1] * (1.0f - H[1] * g1);
    return x[0];
}

}  // namespace zebapi

// Depth-to-colour rotation and translation, with the small rotation-vector
// adjustment a calibration record may carry.
#include "geometry/extrinsics.h"

#include <algorithm>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "geometry/lens_model.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
namespace detail {

// Picks one rotation and translation pair, turns the rotation into a rotation vector, adds the
// record's increments and converts the sum back to a matrix. The increments apply to the built-in
// rotation as well as to a stored one. The member function runs the same steps on its own
// calibration record.
const float kBuiltInRotation[9] = {
    0.9979966282844543f,  -0.01660037972033024f, -0.06105087324976921f,
    0.01507930550724268f, 0.999566376209259f,    -0.025291800498962402f,
    0.06144425645470619f, 0.02432052604854107f,  0.9978141784667969f};
const float kBuiltInTranslation[3] = {-8.464713096618652f, 13.488879203796387f,
                                      29.002750396728516f};

namespace {
// extrinsicAdjust entries 0..2 are the rotation-vector increments.
constexpr int kRotationAdjustEntries = 3;
}  // namespace

void ResolveExtrinsics(const CameraCalibrationParam& calib, float rotation[9],
                       float translation[3]) {
    // One test selects both pointers, so a stored rotation is never paired with the built-in
    // translation.
    const bool stored = HasColorLens(calib);
    const float* r = stored ? calib.rotation : kBuiltInRotation;
    const float* t = stored ? calib.translation : kBuiltInTranslation;

    cv::Mat R(3, 3, CV_32F);
    for (int k = 0; k < 9; ++k) R.at<float>(k / 3, k % 3) = r[k];

    // The count can only describe entries the table holds.
    const int adjustCount = std::clamp(calib.extrinsicAdjustCount, 0, kExtrinsicAdjustSize);
    // All or nothing: a count of 2 leaves three zeros, not a partial adjustment.
    float adjust[kRotationAdjustEntries] = {0.0f, 0.0f, 0.0f};
    if (adjustCount >= kRotationAdjustEntries) {
        for (int k = 0; k < kRotationAdjustEntries; ++k) adjust[k] = calib.extrinsicAdjust[k];
    }

    cv::Mat rvec;
    cv::Rodrigues(R, rvec);
    // at<float> does no conversion, so the elements must be floats before the increments are
    // added.
    rvec.convertTo(rvec, CV_32F);
    for (int k = 0; k < kRotationAdjustEntries; ++k) rvec.at<float>(k) += adjust[k];
    cv::Mat adjusted;
    cv::Rodrigues(rvec, adjusted);
    adjusted.convertTo(adjusted, CV_32F);

    // Row-major unpacking: k = 5 reads row 1, column 2.
    for (int k = 0; k < 9; ++k) rotation[k] = adjusted.at<float>(k / 3, k % 3);
    for (int k = 0; k < 3; ++k) translation[k] = t[k];
}

}  // namespace detail

void ReconstructionImpl::ResolveExtrinsics(float rotation[9], float translation[3]) const {
    // Unqualified, the name would find this member instead of the free function.
    detail::ResolveExtrinsics(m_calib, rotation, translation);
}

}  // namespace zebapi

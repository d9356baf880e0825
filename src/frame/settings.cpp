// User settings, the fixed working range, the version text and Pb2Structrue.
#include <cstdio>
#include <string>

#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace {
// Keeps the user's settings, reports the version and copies lens records out for callers. The
// setters just store values in the instance.
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 1;
constexpr int kVersionPatch = 3;
constexpr const char* kBuildStamp = "202207301328";
constexpr int kWorkingRangeMinMm = 0;
constexpr int kWorkingRangeMaxMm = 7500;

std::string Decimal(int value) {
    // The longest int, -2147483648, needs 12 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}
}  // namespace

void ReconstructionImpl::GetAlgorithmVersion(std::string& version) {
    std::string text = "v" + Decimal(kVersionMajor) + "." + Decimal(kVersionMinor) + "." +
                       Decimal(kVersionPatch) + "_" + kBuildStamp;
    // The text is complete before the swap, so an exception while building it leaves the caller's
    // string unchanged.
    version.swap(text);
}

void ReconstructionImpl::GetCustomDistanceRange(int& min, int& max) {
    min = m_customMinDistance;
    max = m_customMaxDistance;
}

// Both values are stored as given, without ordering or clamping; GetDistanceRange is not affected.
void ReconstructionImpl::SetCustomDistanceRange(int min, int max) {
    m_customMinDistance = min;
    m_customMaxDistance = max;
}

void ReconstructionImpl::GetDistanceRange(int& min, int& max) {
    min = kWorkingRangeMinMm;
    max = kWorkingRangeMaxMm;
}

void ReconstructionImpl::SetFlipMode(FlipMode mode) { m_flipMode = mode; }

void ReconstructionImpl::OpenFilter(bool enable) { m_filterEnabled = enable; }

void ReconstructionImpl::GetFilterStatu(bool& enabled) { enabled = m_filterEnabled; }

// The depth size comes from the instance, not the record, and is 0 after construction or Release.
// The colour lens keeps the record's own size.
void ReconstructionImpl::Pb2Structrue(Intrinsics& depth, Intrinsics& color,
                                      CameraCalibrationParam param) {
    const Intrinsics& d = param.depthIntrinsics;
    depth = d;
    depth.aux0 = 0.0f;
    depth.aux1 = 0.0f;
    depth.width = m_width;
    depth.height = m_height;

    color = param.colorIntrinsics;
    color.aux0 = 0.0f;
    color.aux1 = 0.0f;
}

}  // namespace zebapi

// Placeholders for initialisation and type selection until they land.
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
void ReconstructionImpl::SetType(DeviceType device, StreamType stream) {
    m_deviceType = device;
    m_streamType = stream;
}
int ReconstructionImpl::Init(CameraCalibrationParam, CameraCalibrationParam) { return 0; }
}  // namespace zebapi

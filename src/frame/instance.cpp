// The single instance: creation, the constructor's initial state, the lock
// and Release.
#include <mutex>

#include "frame/param_lock.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {

namespace detail {
// Holds the library's shared mutex and the one reconstruction object, from creation to the release
// of its tables. The mutex is built on first use, so it exists for any caller whatever the order
// of static initialisation.
std::mutex& ParamMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace detail

Reconstruction* Reconstruction::m_instance = nullptr;

Reconstruction* Reconstruction::CreateInstance() {
    if (m_instance == nullptr) m_instance = new ReconstructionImpl();
    return m_instance;
}

// Null table pointers matter here: Init's cleanup deletes all of them, even those it has not yet
// allocated.
ReconstructionImpl::ReconstructionImpl()
    : m_customMaxDistance(7500),
      m_customMinDistance(0),
      m_width(0),
      m_height(0),
      m_amplitudeThreshold(5),
      m_binning(1),
      m_filterEnabled(true),
      m_initialized(false),
      m_edgeMadThreshold(15),
      m_pointCloudFileIndex(0),
      m_flipMode(FLIP_NONE),
      m_tempTestFrameCount(0),
      m_tempTestInterval(60),
      m_lastDistance1(0.0f),
      m_lastDistance2(0.0f),
      m_deviceType(DEVICE_MODEL_GENERIC),
      m_streamType(STREAM_VGA_DUAL_FREQ),
      m_rayMapX(nullptr),
      m_rayMapY(nullptr),
      m_colorRayMapX(nullptr),
      m_colorRayMapY(nullptr),
      m_fppnMap1(nullptr),
      m_fppnMap2(nullptr),
      m_rayCosMap(nullptr) {}

ReconstructionImpl::~ReconstructionImpl() { Release(); }

// Takes no lock, because Init calls it while holding the non-recursive ParamMutex. Once released,
// a second call, such as the destructor's, does nothing.
int ReconstructionImpl::Release() {
    if (!m_initialized) return 0;
    m_width = 0;
    m_height = 0;
    for (float** table : {&m_fppnMap1, &m_fppnMap2, &m_rayMapX, &m_rayMapY, &m_colorRayMapX,
                          &m_colorRayMapY, &m_rayCosMap}) {
        delete[] *table;
        *table = nullptr;
    }
    m_freq1 = FrequencyParam();
    m_freq2 = FrequencyParam();
    m_initialized = false;
    return 0;
}

}  // namespace zebapi

// The process-wide lock and configuration switching of the Python package.
#include "library.h"

#include <atomic>

namespace zebpy {

namespace {

std::mutex& InstanceMutex() {
    // Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
    // order of other globals.
    static std::mutex mutex;
    return mutex;
}

zebapi::ReconstructionImpl* Instance() {
    // CreateInstance is not synchronised; the first call happens at import,
    // with the GIL held, before any Session can exist.
    static zebapi::ReconstructionImpl* impl =
        static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    return impl;
}

// Guarded by InstanceMutex().
std::uint64_t g_activeId = 0;  // 0: nothing the package configured
// Changed only while a Session holds the lock, so a plain integer is enough.
std::uint64_t g_configurations = 0;

// Starts at 1 because 0 means "nothing active" in g_activeId. Atomic because ids are handed out
// without the instance lock.
std::atomic<std::uint64_t> g_nextId{1};

void Configure(zebapi::ReconstructionImpl& impl, const Configuration& config) {
    // SetType must come first: it installs the built-in defaults, which Init then replaces.
    // Without a calibration the defaults stay.
    impl.SetType(config.device, config.stream);
    if (config.calibration) impl.Init(config.calibration->binned, config.calibration->full);
    ++g_configurations;
}

}  // namespace

Settings FactorySettings() {
    // Read once and cached, so later calls still return the original values after sessions have
    // changed the instance. It takes no lock, which is why module import makes the first call.
    static const Settings factory = [] {
        zebapi::ReconstructionImpl* impl = Instance();
        Settings s;
        s.postFilter = impl->m_filterEnabled;
        s.flip = impl->m_flipMode;
        s.customMin = impl->m_customMinDistance;
        s.customMax = impl->m_customMaxDistance;
        s.amplitudeThreshold = impl->m_amplitudeThreshold;
        return s;
    }();
    return factory;
}

// m_release is declared before m_lock, so the GIL is dropped before waiting for the mutex; a
// thread waiting with the GIL could block the owner that needs it. Destruction runs in reverse:
// unlock first, then retake the GIL.
Session::Session() : m_lock(InstanceMutex()), m_impl(Instance()) {}

Session::Session(const Configuration& config, Settings settings)
    : m_lock(InstanceMutex()), m_impl(Instance()), m_stream(config.stream), m_settings(settings) {
    // Compares ids, not values: uses by cameras 1, 1, 2, 1 configure three times. The id must come
    // from NextConfigurationId, as the default 0 would match "nothing active" and skip the setup.
    if (g_activeId != config.id) {
        // A failed Init leaves the instance released; nobody's configuration
        // is active until one succeeds.
        g_activeId = 0;
        Configure(*m_impl, config);
        g_activeId = config.id;
    }
    // Applied every time, even if the configuration is unchanged, because the id does not cover
    // the settings.
    m_impl->OpenFilter(settings.postFilter);
    m_impl->SetFlipMode(settings.flip);
    m_impl->SetCustomDistanceRange(settings.customMin, settings.customMax);
    m_impl->m_amplitudeThreshold = settings.amplitudeThreshold;
}

void Session::PrepareFrameState(int width, int height) {
    zebapi::ReconstructionImpl& impl = *m_impl;
    impl.m_width = width;
    impl.m_height = height;
    if (m_stream == zebapi::STREAM_QVGA_SINGLE_FREQ) return;  // Init's binning and record stay
    // Only a width of exactly 320 selects the binned record; every other width uses the full one.
    if (width == 320) {
        impl.m_binning = 2;
        impl.m_calib = impl.m_calibBinned;
    } else {
        impl.m_binning = 1;
        impl.m_calib = impl.m_calibFull;
    }
}

std::uint64_t NextConfigurationId() { return g_nextId++; }

std::uint64_t ConfigurationCount() {
    // Held until the return value has been copied, so the count is read under the lock.
    Session s;
    return g_configurations;
}

Calibration DefaultCalibration(zebapi::DeviceType device, zebapi::StreamType stream) {
    Session s;
    zebapi::ReconstructionImpl& impl = s.impl();
    // SetType overwrites whatever camera was active, so the next configured Session must see a
    // mismatch and set itself up again.
    g_activeId = 0;
    impl.SetType(device, stream);
    ++g_configurations;
    // The instance now holds these defaults; a Camera built on them gets its
    // own SetType on first use, like any other.
    return Calibration{impl.m_calibBinned, impl.m_calibFull, device, stream};
}

zebapi::DeviceType ParseDevice(const std::string& name) {
    if (name == "generic") return zebapi::DEVICE_MODEL_GENERIC;
    if (name == "model1") return zebapi::DEVICE_MODEL_1;
    if (name == "model4") return zebapi::DEVICE_MODEL_4;
    throw py::value_error("device: expected 'generic', 'model1' or 'model4', got '" + name + "'");
}

zebapi::StreamType ParseStream(const std::string& name) {
    if (name == "dual") return zebapi::STREAM_VGA_DUAL_FREQ;
    if (name == "single") return zebapi::STREAM_QVGA_SINGLE_FREQ;
    throw py::value_error("stream: expected 'dual' or 'single', got '" + name + "'");
}

zebapi::FlipMode ParseFlip(const std::string& name) {
    if (name == "none") return zebapi::FLIP_NONE;
    if (name == "vertical") return zebapi::FLIP_VERTICAL;
    if (name == "horizontal") return zebapi::FLIP_HORIZONTAL;
    if (name == "both") return zebapi::FLIP_BOTH;
    throw py::value_error("flip: expected 'none', 'vertical', 'horizontal' or 'both', got '" +
                          name + "'");
}

std::string DeviceName(zebapi::DeviceType device) {
    switch (device) {
        case zebapi::DEVICE_MODEL_1: return "model1";
        case zebapi::DEVICE_MODEL_4: return "model4";
        // Covers the generic model and any value without a name of its own.
        default: return "generic";
    }
}

std::string StreamName(zebapi::StreamType stream) {
    return stream == zebapi::STREAM_QVGA_SINGLE_FREQ ? "single" : "dual";
}

std::string FlipName(zebapi::FlipMode flip) {
    switch (flip) {
        case zebapi::FLIP_VERTICAL: return "vertical";
        case zebapi::FLIP_HORIZONTAL: return "horizontal";
        case zebapi::FLIP_BOTH: return "both";
        default: return "none";
    }
}

}  // namespace zebpy

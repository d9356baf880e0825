// The library's one instance as the Python package shares it between
// Camera objects: one process-wide lock around every operation that reads or
// writes the instance, and the configuration (camera model, stream,
// calibration) the instance was last initialised with, so that a frame is
// always computed with the configuration of the Camera that asked for it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "zebreconstruction/reconstruction_impl.h"

namespace zebpy {

namespace py = pybind11;

// The two records Init takes, and what they were made for when known.
struct Calibration {
    zebapi::CameraCalibrationParam binned;  // 320-wide (binned) frames
    zebapi::CameraCalibrationParam full;    // 640-wide frames
    std::optional<zebapi::DeviceType> device;
    std::optional<zebapi::StreamType> stream;
};

// Everything SetType and Init set up, with an identity: two configurations
// with different ids are treated as different even if their values agree.
struct Configuration {
    zebapi::DeviceType device = zebapi::DEVICE_MODEL_GENERIC;
    zebapi::StreamType stream = zebapi::STREAM_VGA_DUAL_FREQ;
    std::optional<Calibration> calibration;  // none: SetType's built-in defaults
    std::uint64_t id = 0;
};

// The per-camera settings, applied to the instance before every operation.
struct Settings {
    bool postFilter = true;
    zebapi::FlipMode flip = zebapi::FLIP_NONE;
    int customMin = 0;
    int customMax = 7500;
    int amplitudeThreshold = 5;
};

// The instance's settings before anything changed them.
Settings FactorySettings();

// Exclusive use of the instance. Constructed with the GIL held; releases the
// GIL while it waits for the lock and for as long as it lives, so other
// Python threads run during the frame operation.
class Session {
public:
    Session();
    // Also makes `config` the instance's configuration (SetType and Init
    // again when another configuration was active) and applies `settings`,
    // copied while the GIL is still held (another thread may change the
    // camera's settings meanwhile; this call keeps the ones it started with).
    Session(const Configuration& config, Settings settings);
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    zebapi::ReconstructionImpl& impl() { return *m_impl; }
    const Settings& settings() const { return m_settings; }

    // The frame state that a depth computation of a width x height image
    // leaves behind, which the point cloud (ray-map binning) and the
    // registration (binning, calibration record) read.
    void PrepareFrameState(int width, int height);

private:
    py::gil_scoped_release m_release;
    std::unique_lock<std::mutex> m_lock;
    zebapi::ReconstructionImpl* m_impl;
    zebapi::StreamType m_stream = zebapi::STREAM_VGA_DUAL_FREQ;
    Settings m_settings;
};

// A new configuration id.
std::uint64_t NextConfigurationId();

// How many times the instance was configured (SetType/Init) by the package:
// lets tests see that switching cameras re-initialises and staying does not.
std::uint64_t ConfigurationCount();

// The built-in defaults SetType installs for a model and stream.
Calibration DefaultCalibration(zebapi::DeviceType device, zebapi::StreamType stream);

// Names used in the Python API.
zebapi::DeviceType ParseDevice(const std::string& name);
zebapi::StreamType ParseStream(const std::string& name);
zebapi::FlipMode ParseFlip(const std::string& name);
std::string DeviceName(zebapi::DeviceType device);
std::string StreamName(zebapi::StreamType stream);
std::string FlipName(zebapi::FlipMode flip);

}  // namespace zebpy

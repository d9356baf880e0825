// Adapter from the tool's options to the simulator.
#include "synth.h"

#include "color_frame.h"
#include "raw_simulator.h"
#include "tool_error.h"

namespace zebrecon {
namespace {

// Turns one SimulationSetup into simulated camera data. SensorOf translates the setup into the
// simulator's own sensor description, and both frame functions start from that result. Passing the
// same scene and setup to both therefore gives a depth frame and a colour frame of the same view.
zebsim::SensorSetup SensorOf(const SimulationSetup& setup) {
    zebsim::SensorSetup sensor;
    sensor.device = setup.device;
    sensor.stream = setup.stream;
    sensor.calib = setup.full;
    sensor.binned = setup.binned;
    sensor.flip = setup.flip;
    sensor.temperatureC = setup.temperatureC;
    return sensor;
}

}  // namespace

zebsim::Scene SceneByName(const std::string& name, double wallDistanceMm) {
    if (name == "room") return zebsim::RoomScene();
    if (name == "wall") return zebsim::WallScene(wallDistanceMm);
    throw ToolError("unknown scene '" + name + "' (expected room, wall)");
}

SimulatedFrame SimulateFrame(const zebsim::Scene& scene, const SimulationSetup& setup) {
    const zebsim::CameraModel camera(SensorOf(setup));
    const zebsim::Truth truth = zebsim::Render(scene, camera);
    // Noise and seed enter only here, after rendering, so the truth stays free of noise.
    zebsim::RawFrame raw = zebsim::Synthesize(camera, truth, zebsim::Noise{setup.noise, setup.seed});
    SimulatedFrame frame;
    frame.width = raw.width;
    frame.height = raw.height;
    frame.raw = std::move(raw.samples);
    // The Mat constructor only wraps the vector's memory; clone() gives the frame its own pixels,
    // which outlive the local truth.
    frame.truthDepthMm = cv::Mat(truth.height, truth.width, CV_32FC1, const_cast<float*>(truth.depthMm.data())).clone();
    frame.truthPointsMm.create(truth.height, truth.width, CV_32FC3);
    for (int y = 0; y < truth.height; ++y)
        for (int x = 0; x < truth.width; ++x) {
            // Depth scales the pixel's ray: z = 1000 with rayX = 0.1 gives x = 100. Zero depth
            // gives the point (0, 0, 0).
            const double z = frame.truthDepthMm.at<float>(y, x);
            frame.truthPointsMm.at<cv::Vec3f>(y, x) =
                cv::Vec3f(static_cast<float>(z * camera.rayX(x, y)), static_cast<float>(z * camera.rayY(x, y)),
                          static_cast<float>(z));
        }
    return frame;
}

std::vector<std::uint8_t> SimulateColorFrame(const zebsim::Scene& scene, const SimulationSetup& setup) {
    const zebsim::SensorSetup sensor = SensorOf(setup);
    return zebsim::RenderColorFrame(scene, zebsim::ColorCameraOf(sensor.calib), zebsim::DepthViewOf(sensor)).nv12;
}

}  // namespace zebrecon

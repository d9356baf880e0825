// Simulated raw frames and a synthetic colour frame; see frames.h.
#include "simulated_frames.h"

#include "raw_simulator.h"

namespace zebtest {

namespace {

// Both raw-frame builders below fill a SensorSetup and hand it to Simulate, which renders this one
// scene through the camera built from that setup and turns the result into noisy samples. The NV12
// builder stands apart and draws plain gradients.
zebsim::Scene WallAndBox() {
    zebsim::Scene scene;
    scene.planes.push_back({0.15, -0.1, 1.0, 2600.0, 700.0f});  // a tilted wall at about 2.6 m
    scene.boxes.push_back({{-350.0, -250.0, 1100.0}, {250.0, 200.0, 1400.0}, 900.0f});
    return scene;
}

std::vector<std::uint16_t> Simulate(const zebsim::SensorSetup& setup) {
    const zebsim::CameraModel camera(setup);
    const zebsim::Truth truth = zebsim::Render(WallAndBox(), camera);
    return zebsim::Synthesize(camera, truth, zebsim::Noise{2.0, 7}).samples;
}

}  // namespace

std::vector<std::uint16_t> TagModeFrame(const zebapi::CameraCalibrationParam& full, bool binned) {
    zebsim::SensorSetup setup;
    setup.stream = zebapi::STREAM_VGA_DUAL_FREQ;
    setup.calib = full;
    setup.binned = binned;
    return Simulate(setup);
}

std::vector<std::uint16_t> SingleFreqFrame(const zebapi::CameraCalibrationParam& full,
                                           zebapi::DeviceType device) {
    zebsim::SensorSetup setup;
    setup.stream = zebapi::STREAM_QVGA_SINGLE_FREQ;
    setup.device = device;
    setup.calib = full;
    return Simulate(setup);
}

std::vector<unsigned char> Nv12Frame(int width, int height) {
    // Three halves of the height leave room for the half-height chroma plane: 1920 x 1080 takes
    // 1920 * 1620 = 3110400 bytes.
    std::vector<unsigned char> nv12(static_cast<std::size_t>(width) * (3 * height / 2));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) nv12[y * width + x] = static_cast<unsigned char>((x / 4 + y / 3) & 0xff);
    // Even bytes (U) fall from 160 along x and odd bytes (V) rise from 96 along y, so swapped or
    // misplaced chroma changes the colours.
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x)
            nv12[(height + y) * width + x] = static_cast<unsigned char>(x % 2 ? 96 + y % 64 : 160 - x % 64);
    return nv12;
}

}  // namespace zebtest

// The C++ side of the Python binding's overhead benchmark
// (bench/python_overhead.py): times CalculateDepth on a raw frame and
// MapDepthToRGB on its depth image and an NV12 frame, called as a C++ host
// calls them, and prints the median time per call of each in microseconds.
//
// Usage: binding_cpp_timing RAW_FILE NV12_FILE CALLS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "zebreconstruction/reconstruction_impl.h"

namespace {

std::vector<char> ReadAll(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RAW_FILE NV12_FILE CALLS\n", argv[0]);
        return 2;
    }
    const std::vector<char> rawBytes = ReadAll(argv[1]);
    std::vector<char> nv12 = ReadAll(argv[2]);
    const int calls = std::atoi(argv[3]);
    if (rawBytes.size() != 4u * 1280 * 960 * 2 || nv12.size() != 1920u * 1080 * 3 / 2 || calls < 1) {
        std::fprintf(stderr, "expected a full dual-frequency raw frame and a 1920 x 1080 NV12 frame\n");
        return 2;
    }
    std::vector<unsigned short> raw(rawBytes.size() / 2);
    std::copy(rawBytes.begin(), rawBytes.end(), reinterpret_cast<char*>(raw.data()));

    auto* zeb = static_cast<zebapi::ReconstructionImpl*>(zebapi::Reconstruction::CreateInstance());
    zeb->SetType(zebapi::DEVICE_MODEL_GENERIC, zebapi::STREAM_VGA_DUAL_FREQ);
    const int w = 640, h = 480;
    using Clock = std::chrono::steady_clock;
    std::vector<double> depthUs, registerUs;
    for (int i = 0; i < calls; ++i) {
        unsigned short* depth = nullptr;
        const auto t0 = Clock::now();
        zeb->CalculateDepth(raw.data(), &depth, w, h);
        const auto t1 = Clock::now();
        unsigned char* bgr = nullptr;
        int ow = 0, oh = 0;
        const auto t2 = Clock::now();
        zeb->MapDepthToRGB(&bgr, &depth, reinterpret_cast<unsigned char*>(nv12.data()), 1920, 1080,
                           ow, oh);
        const auto t3 = Clock::now();
        delete[] bgr;
        delete[] depth;
        depthUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        registerUs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    std::printf("depth_us %.2f\nregister_us %.2f\n", Median(depthUs), Median(registerUs));
    return 0;
}

// Public interface of libzebreconstruction: the abstract Reconstruction
// instance, the calibration records and the camera/stream enumerations.
//
// Units: distances in millimetres, angles in radians, frequencies in Hz.
// Depth images are width x height unsigned 16-bit values, row-major, in mm of
// depth along the optical axis; 0 means "no depth", and in the dual-frequency
// stream 1 marks a saturated pixel. A raw plane for a W x H depth image holds
// 2W x 2H unsigned 16-bit sensor samples.
//
// Every image handed back through a pointer-to-pointer argument is allocated
// with array new on that call and belongs to the caller (release it with
// delete[]). The API reports no errors: rejected pixels become 0.
#pragma once

#include <cstdint>
#include <string>

#include "zebreconstruction/export.h"

namespace zebapi {

// Camera model. Only 1 and 4 are told apart; any other value behaves as
// DEVICE_MODEL_GENERIC.
enum DeviceType : std::int32_t {
    DEVICE_MODEL_GENERIC = 0,  // temperature compensation on, pinhole ray maps
    DEVICE_MODEL_1 = 1,        // as generic, with its own built-in defaults
    DEVICE_MODEL_4 = 4,        // no temperature compensation, 4 lens inversion passes
};

// Stream layout. Only 5 is told apart; any other value behaves as
// STREAM_VGA_DUAL_FREQ.
enum StreamType : std::int32_t {
    STREAM_VGA_DUAL_FREQ = 0,     // 640 x 480, 80 MHz + 100 MHz, four raw planes
    STREAM_QVGA_SINGLE_FREQ = 5,  // 320 x 240, 40 MHz, one raw plane
};

// Orientation of the raw tag-mode frame relative to the calibration.
enum FlipMode : std::int32_t {
    FLIP_NONE = 0,
    FLIP_VERTICAL = 1,    // mirrored top to bottom
    FLIP_HORIZONTAL = 2,  // mirrored left to right
    FLIP_BOTH = 3,
};

// Compact lens record (five-coefficient Brown-Conrady model, OpenCV order).
struct Intrinsics {
    float aux0 = 0.0f;  // not interpreted
    float aux1 = 0.0f;  // not interpreted
    float k1 = 0.0f;
    float k2 = 0.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float k3 = 0.0f;
    float fx = 0.0f;  // focal length x, pixels
    float fy = 0.0f;  // focal length y, pixels
    float cx = 0.0f;  // principal point x, pixels
    float cy = 0.0f;  // principal point y, pixels
    std::int32_t width = 0;
    std::int32_t height = 0;
};

constexpr int kWigglingTableSize = 256;
constexpr int kExtrinsicAdjustSize = 256;
constexpr int kSpareTableSize = 256;

// Full calibration of the camera pair for one frame size. A default record
// has every numeric field 0 and an empty label. Copies are member-wise.
struct CameraCalibrationParam {
    std::int32_t header0 = 0;       // carried
    std::int32_t header1 = 0;       // carried
    std::string label;              // carried
    Intrinsics depthIntrinsics;     // depth lens; width 320 selects binning 2
    Intrinsics colorIntrinsics;     // colour lens (1920 x 1080); fx 0 = absent
    float offset1 = 0.0f;           // mm; |value| < 100 is taken as metres
    float offset2 = 0.0f;           // mm
    float auxValue = 0.0f;          // carried
    std::int32_t wigglingCount1 = 0;
    float wigglingTable1[kWigglingTableSize] = {};
    std::int32_t wigglingCount2 = 0;
    float wigglingTable2[kWigglingTableSize] = {};
    float fppn1[6] = {};            // c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2
    float fppn2[6] = {};
    float auxCoeffs1[4] = {};       // carried
    float auxCoeffs2[4] = {};       // carried
    std::int32_t auxInt = 0;        // carried
    float auxMatrix[12] = {};       // carried
    float rotation[9] = {};         // depth -> colour, row-major
    float translation[3] = {};      // depth -> colour, mm
    std::int32_t extrinsicAdjustCount = 0;
    float extrinsicAdjust[kExtrinsicAdjustSize] = {};  // 0..2: rotation-vector increments, rad
    std::int32_t spareCount = 0;    // carried
    float spareTable[kSpareTableSize] = {};  // carried
};

// The library's one instance. Obtain it with CreateInstance(), call SetType,
// then Init with the host calibration, then any frame operations.
class ZEB_API Reconstruction {
public:
    // Returns the single process-wide instance, creating it on the first call.
    // Not synchronised: call it once on one thread before sharing the instance.
    static Reconstruction* CreateInstance();

    // Slot 0: replaces `version` with "v0.1.3_202207301328".
    virtual void GetAlgorithmVersion(std::string& version) = 0;
    // Slot 1: stores the camera model and stream, installs built-in defaults, calls Init.
    virtual void SetType(DeviceType device, StreamType stream) = 0;
    // Slot 2: installs the calibration for 320-wide (binned) and 640-wide frames.
    virtual int Init(CameraCalibrationParam binned, CameraCalibrationParam full) = 0;
    // Slot 3: one (x, y, z) float triple in mm per depth pixel into `points`
    // (3 * width * height floats); (0, 0, 0) for no point.
    virtual int GetCloudPoint(const unsigned short* depth, float* points, int width, int height) = 0;
    // Slot 4: infrared image, the mean of each 2 x 2 raw block clamped to 255.
    virtual int GetIR(const unsigned short* raw, unsigned short* ir, int width, int height) = 0;
    // Slot 5: a new width x height depth image from the raw frame.
    virtual void CalculateDepth(const unsigned short* raw, unsigned short** depth, int width,
                                int height) = 0;
    // Slot 6: single-frequency depth of `raw1` at the size of the last frame.
    virtual int DoubleFreqDepth(const unsigned short* raw1, const unsigned short* raw2,
                                unsigned short** depth, int& width, int& height) = 0;
    // Slot 7: a new false-colour image (R, G, B bytes per pixel) of `depth`.
    virtual void Convert2RGB(unsigned char** rgb, unsigned short* depth, int width, int height) = 0;
    // Slot 8: registers a 640 x 480 depth image onto an NV12 colour frame.
    virtual void MapDepthToRGB(unsigned char** color, unsigned short** depth, unsigned char* nv12,
                               int width, int height, int& outWidth, int& outHeight) = 0;
    // Slot 9: extracts the two lens records of `param`.
    virtual void Pb2Structrue(Intrinsics& depth, Intrinsics& color,
                              CameraCalibrationParam param) = 0;
    // Slot 10-12: false-colour range (custom) and the fixed working range.
    virtual void GetCustomDistanceRange(int& min, int& max) = 0;
    virtual void SetCustomDistanceRange(int min, int max) = 0;
    virtual void GetDistanceRange(int& min, int& max) = 0;
    // Slot 13: a new copy of the 360-entry legend palette (3 bytes per entry).
    virtual void GetColorBar(unsigned char** bar, int& count) = 0;
    // Slot 14-16: raw-frame orientation and the depth post-filter switch.
    virtual void SetFlipMode(FlipMode mode) = 0;
    virtual void OpenFilter(bool enable) = 0;
    virtual void GetFilterStatu(bool& enabled) = 0;

protected:
    Reconstruction() = default;
    // The instance lives until the process ends; it is never destroyed through
    // this interface, so the destructor is neither public nor virtual.
    ~Reconstruction() = default;

private:
    static Reconstruction* m_instance;
};

}  // namespace zebapi

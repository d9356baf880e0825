// The implementation class behind zebapi::Reconstruction. Calibration and
// test tools include this header to reach the operations outside the
// interface and to read the instance's tables and settings directly.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "zebreconstruction/export.h"
#include "zebreconstruction/reconstruction.h"

namespace zebapi {

namespace detail {
struct ColorRemapTable;
}

// Parameters of one modulation frequency, filled by Init.
struct FrequencyParam {
    std::int32_t freqHz = 0;          // modulation frequency, Hz
    std::int32_t rangeMm = 0;         // unambiguous range, 1.5e11 / freqHz truncated
    float offsetMm = 0.0f;            // distance offset added by the depth computation
    float fppn[6] = {};               // FPPN polynomial coefficients
    float wigglingScale = 0.0f;       // wiggling samples per mm: 0.01 or 0.02
    std::int32_t wigglingCount = 0;   // valid entries of wigglingTable
    float wigglingTable[kWigglingTableSize] = {};  // entries past wigglingCount are 0
    float phaseToMm = 0.0f;           // mm of distance per radian of phase
};

class ZEB_API ReconstructionImpl : public Reconstruction {
public:
    ReconstructionImpl();
    // The library's own instance lives until the process ends; a private
    // instance (tests, tools) frees its tables when it goes out of scope.
    ~ReconstructionImpl();
    ReconstructionImpl(const ReconstructionImpl&) = delete;
    ReconstructionImpl& operator=(const ReconstructionImpl&) = delete;

    // --- the interface -----------------------------------------------------
    void GetAlgorithmVersion(std::string& version) override;
    void SetType(DeviceType device, StreamType stream) override;
    int Init(CameraCalibrationParam binned, CameraCalibrationParam full) override;
    // Points of a width x height depth image; the colour camera's ray maps when
    // width is 1920 or height 1080, the depth camera's otherwise, indexed at
    // the current m_binning. Pixels whose ray-map element would lie outside
    // the chosen map, and every pixel when that map does not exist (before
    // Init, after Release) or m_binning is below 1, give (0, 0, 0). A width
    // or height of 0 or less writes nothing.
    int GetCloudPoint(const unsigned short* depth, float* points, int width, int height) override;
    int GetIR(const unsigned short* raw, unsigned short* ir, int width, int height) override;
    void CalculateDepth(const unsigned short* raw, unsigned short** depth, int width,
                        int height) override;
    int DoubleFreqDepth(const unsigned short* raw1, const unsigned short* raw2,
                        unsigned short** depth, int& width, int& height) override;
    void Convert2RGB(unsigned char** rgb, unsigned short* depth, int width, int height) override;
    // Registers *depth onto the width x height NV12 frame `nv12`, all under the
    // library lock. *color receives a new width x height BGR image (the old
    // pointer is not released); *depth is released with delete[] and replaced
    // by a new width x height aligned depth image. Sets m_width x m_height to
    // 640 x 480. Choices where the calling convention leaves room:
    // - The depth image carries no size. It is read as the frame the stream
    //   and m_binning (on entry) imply, so no pixel is read that such a frame
    //   does not hold and every pixel read has a ray-map entry: 640 x 480, or
    //   320 x 240 when m_binning is 2 (binned dual-frequency frames, which see
    //   the rays of the even map rows and columns); in the single-frequency
    //   stream 320 x 240, the size of its ray maps. Pass a depth image of
    //   that frame, as the last depth computation returned it.
    // - A null *depth, or no ray maps (before Init, after Release), projects
    //   nothing: the aligned depth is all 0 and the colour is still returned.
    // - Projections land only in cells inside the width x height output;
    //   non-finite projections are dropped.
    // - A frame other than 1920 x 1080, or missing undistortion maps: the
    //   colour image is converted to BGR and returned without remapping.
    // - Without colour calibration (colour fx 0 or NaN) the projection uses
    //   the built-in colour lens together with the built-in extrinsics.
    // - A zero width or height gives empty outputs (the old depth image is
    //   still released and replaced); negative or overflowing
    //   sizes throw std::bad_array_new_length before anything changes hands;
    //   sizes NV12 cannot hold (odd) raise OpenCV's exception, and the
    //   caller's pointers are left untouched.
    void MapDepthToRGB(unsigned char** color, unsigned short** depth, unsigned char* nv12,
                       int width, int height, int& outWidth, int& outHeight) override;
    void Pb2Structrue(Intrinsics& depth, Intrinsics& color, CameraCalibrationParam param) override;
    void GetCustomDistanceRange(int& min, int& max) override;
    void SetCustomDistanceRange(int min, int max) override;
    void GetDistanceRange(int& min, int& max) override;
    void GetColorBar(unsigned char** bar, int& count) override;
    void SetFlipMode(FlipMode mode) override;
    void OpenFilter(bool enable) override;
    void GetFilterStatu(bool& enabled) override;

    // --- lifecycle -----------------------------------------------------------
    // Frees the per-pixel tables and clears the frequency blocks; settings,
    // calibration records and the colour undistortion maps are kept.
    int Release();

    // --- depth ---------------------------------------------------------------
    // Single-frequency depth of one raw plane into a caller-allocated image.
    int GetDepthSingleFreq(const unsigned short* raw, unsigned short* depth, int width, int height);
    // Dual-frequency tag-mode depth of four raw planes; allocates *depth.
    int GetDepthFromDualFreqTagMode(const unsigned short* raw, unsigned short** depth, int width,
                                    int height);
    // Appends a temperature-drift record to m_tempTestFilePath every 60th call.
    void TemperatureTest(const unsigned short* raw, unsigned short* depth);
    // Current local time as "%F_%T", e.g. 2024-05-01_13:45:07.
    std::string GetCurrentTime2Str();

    // --- geometry ------------------------------------------------------------
    // Fills the depth camera's ray maps (x/z and y/z per depth pixel).
    void CalculateRectifyMap(float* mapX, float* mapY);
    // Nearest-neighbour resampling through the forward lens model. With
    // `depthLens` true: one uint16 per pixel; false: three interleaved uint16.
    void Undistort(const unsigned short* src, int width, int height, unsigned short* dst,
                   bool depthLens);
    // Matrix overload: always three 8-bit channels (CV_8UC3), any lens.
    void Undistort(cv::Mat src, int width, int height, cv::Mat dst, bool depthLens);
    // Builds the colour camera's 1920 x 1080 undistortion maps.
    void GetRgbdRt();

    // --- depth clean-up filters (use m_width x m_height) -----------------------
    void EdgeFilterMad(unsigned short* depth);
    void OkadaFilter(unsigned short* depth);
    void SpeckleFilter(unsigned short* depth, int maxSpeckleSize, int maxDifference);

    // --- diagnostic files (use m_width x m_height) ----------------------------
    void SaveDepth(unsigned short* depth, std::string path);
    void SavePointCloud(float* points, std::string baseName);
    void SaveCloudPoint(unsigned short* depth, std::string baseName);

    // --- state, in declaration order -----------------------------------------
    std::int32_t m_customMaxDistance;
    std::int32_t m_customMinDistance;
    std::int32_t m_width;
    std::int32_t m_height;
    std::int32_t m_amplitudeThreshold;
    std::int32_t m_binning;
    bool m_filterEnabled;
    bool m_initialized;
    std::int32_t m_edgeMadThreshold;
    std::int32_t m_pointCloudFileIndex;
    FlipMode m_flipMode;
    CameraCalibrationParam m_calibBinned;
    CameraCalibrationParam m_calibFull;
    CameraCalibrationParam m_calib;
    std::int32_t m_tempTestFrameCount;
    std::int32_t m_tempTestInterval;
    std::string m_tempTestFilePath;
    std::ofstream m_tempTestFile;
    float m_lastDistance1;
    float m_lastDistance2;
    DeviceType m_deviceType;
    StreamType m_streamType;
    cv::Mat m_colorMapX;
    cv::Mat m_colorMapY;
    FrequencyParam m_freq1;
    FrequencyParam m_freq2;
    float* m_rayMapX;
    float* m_rayMapY;
    float* m_colorRayMapX;
    float* m_colorRayMapY;
    float* m_fppnMap1;
    float* m_fppnMap2;
    float* m_rayCosMap;

private:
    // Resolves the depth-to-colour rotation (row-major 3 x 3) and translation
    // (mm) from m_calib, including the rotation-vector adjustment.
    void ResolveExtrinsics(float rotation[9], float translation[3]) const;

    // Integer source positions of m_colorMapX / m_colorMapY, built with them
    // by GetRgbdRt; serves registration only while those maps are unchanged.
    std::shared_ptr<const detail::ColorRemapTable> m_colorRemap;
};

// Removes depth pixels whose 2 x 2 neighbourhood is not flat enough for their
// distance; the last two rows are always cleared. In place.
ZEB_API void EdgeFilter(unsigned short* depth, int width, int height);

// The 360-entry legend palette, three bytes (R, G, B) per entry.
extern ZEB_API unsigned char color_map[1080];

}  // namespace zebapi

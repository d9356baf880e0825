// Alignment of the depth camera with the colour camera that respects
// occlusion, in both directions: depth onto the colour camera's grid, and the
// colour image resampled into the depth camera's view with a mask of the
// depth pixels the colour camera cannot see.
//
// MapDepthToRGB registers depth onto colour by writing each depth pixel into
// the cell its projection truncates to, in raster order, so a farther surface
// can overwrite a nearer one, and it stores the depth camera's depth. The
// Aligner instead covers each depth pixel's footprint on the colour grid with
// a depth test (the nearest surface wins), rounds to pixel centres and stores
// the depth the colour camera sees (by default). Use MapDepthToRGB where a
// host relies on its exact output; use the Aligner for depth per colour pixel
// and for colour per depth pixel (coloured point clouds).
//
// Depth images are read in the calibration's orientation: a frame recorded
// with a flip mode is turned back before it is aligned, as for GetCloudPoint.
#pragma once

#include <cstdint>
#include <memory>

#include "zebreconstruction/export.h"

namespace zebapi {

class ReconstructionImpl;

struct AlignOptions {
    // Aligned depth on the grid of the raw colour frame (lens distortion
    // kept) instead of the undistorted colour image MapDepthToRGB returns.
    bool rawColorGrid = false;
    // Store the depth camera's depth along its own optical axis (the quantity
    // MapDepthToRGB stores) instead of the colour camera's depth.
    bool depthCameraValue = false;
    // Two neighbouring depth pixels lie on one surface when their depths
    // differ by at most max(minStepMm, stepFraction * the nearer depth).
    // Footprints are shaped and holes filled only across such pairs, never
    // across a larger depth step.
    float stepFraction = 0.05f;
    float minStepMm = 30.0f;
};

// Layout of a colour image handed to ColorToDepth.
enum ColorLayout : std::int32_t {
    COLOR_LAYOUT_BGR = 0,   // the undistorted colour image, 3 bytes per pixel
                            // (blue, green, red), as MapDepthToRGB returns it
    COLOR_LAYOUT_NV12 = 1,  // the raw NV12 frame of the colour camera
};

class ZEB_API Aligner {
public:
    // The size of the colour grid: every aligned depth image and every colour
    // image handed in has it.
    static constexpr int kColorWidth = 1920;
    static constexpr int kColorHeight = 1080;

    // Copies what alignment needs from the instance, under the library lock:
    // the depth camera's ray maps, and the colour lens and depth-to-colour
    // extrinsics of its current calibration record. Later Init or Release
    // calls do not affect it. Before Init (no ray maps) it is not Ready() and
    // aligns nothing. The operations are const and may run on several
    // threads at once; each thread keeps a few MB of working buffers between
    // calls.
    explicit Aligner(ReconstructionImpl& instance);
    ~Aligner();
    Aligner(const Aligner&);
    Aligner& operator=(const Aligner&);

    bool Ready() const;

    // Depth onto colour. `depth` is a width x height depth image in mm (values
    // below 10 carry no depth): 640 x 480, or 320 x 240 for a binned
    // dual-frequency frame or the single-frequency stream. `aligned` receives
    // kColorWidth x kColorHeight values in mm, 0 where no depth pixel covers
    // the colour pixel. A size the ray maps do not fit, a null depth image, or
    // an Aligner that is not Ready() gives an all-zero image; a null `aligned`
    // writes nothing.
    void DepthToColor(const unsigned short* depth, int width, int height, unsigned short* aligned,
                      const AlignOptions& options = AlignOptions()) const;

    // Colour onto depth. For the same depth image, `color` is a
    // kColorWidth x kColorHeight colour image in `layout`. `bgr` receives
    // 3 x width x height bytes per depth pixel (blue, green, red): from a BGR
    // image, its pixel nearest to the point's projection; from an NV12 frame,
    // the raw frame's pixel nearest to where the point lands through the
    // colour lens, converted as cv::cvtColor(COLOR_YUV2BGR_NV12) converts it;
    // 0, 0, 0 where not visible. `visible` receives width x height bytes: 1
    // where the colour camera sees the depth pixel's point, 0 where the pixel
    // has no depth, its point is hidden behind a nearer surface or falls
    // outside the colour frame. Bad sizes or a null input give all zeros;
    // null outputs are skipped. Of the options only the step tolerance is
    // used (what counts as one surface in the occlusion test).
    void ColorToDepth(const unsigned short* depth, int width, int height,
                      const unsigned char* color, ColorLayout layout, unsigned char* bgr,
                      unsigned char* visible, const AlignOptions& options = AlignOptions()) const;

    struct Tables;

private:
    std::shared_ptr<const Tables> m_tables;
};

}  // namespace zebapi

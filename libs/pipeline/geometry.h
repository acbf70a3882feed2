// The render's frame: the stored plane turned upright by the file's own
// orientation, then by the settings' orientation; lens corrections, the
// Upright and Transform homography, straighten, crop and flips; and the
// resampling to the output size with the white-balance correction applied to
// every pixel on the way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "color/mat3.h"
#include "color/rgb_image.h"
#include "develop/settings.h"
#include "pipeline/homography.h"
#include "pipeline/optics.h"
#include "pipeline/render_types.h"

namespace pm::pipeline {

// Linear working-space value of output pixels whose source position lies
// outside the picture.
inline constexpr float kNeutralFill = 0.55f;

// The whole mapping of a render from the cropped output to the stored plane.
// Positions of the oriented source (the stored plane turned by both
// orientations, width × height) are in its pixels, pixel centres at +0.5.
struct SourceMap {
  int file_orientation = 1, orientation = 1;  // EXIF 1 … 8: the file's, the settings'
  double stored_width = 1, stored_height = 1;
  double width = 1, height = 1;
  develop::CropRect rect;  // the rendered crop, normalised in the straightened frame
  double angle = 0;        // straighten, degrees
  bool flip_h = false, flip_v = false;
  Homography homography = kIdentityHomography;  // H = T × U
  OpticsParams optics;

  // Positions move by more than an affine map (homography or lens corrections).
  bool warped() const { return !is_identity(homography) || optics.moves(); }

  // A point of the cropped output, normalised (0 … 1 over the crop, before the
  // flips are undone), in the transformed frame (crop and straighten undone).
  Point2 transformed(Point2 u) const;
  // … then in the lens-corrected frame (through the homography).
  Point2 lens_corrected(Point2 u) const;
  // … then in the oriented source, per colour plane.
  std::array<Point2, 3> planes(Point2 u) const;
  // A position of the oriented source, normalised in the stored plane.
  Point2 stored(Point2 p) const;
  // A green position of the oriented source back to the cropped output
  // (normalised); nothing where the mapping cannot be undone.
  std::optional<Point2> output(Point2 p) const;
};

// The mapping of a render of a stored `source_width` × `source_height` plane;
// `lens` is the camera's correction record in the frame of the picture turned
// by the file's orientation; `guided` gives Guided Upright's correction
// (upright_from_guides when empty). The crop is the constrained one.
SourceMap source_map(uint32_t source_width, uint32_t source_height, uint16_t file_orientation,
                     const develop::DevelopSettings& settings, const std::shared_ptr<const EmbeddedLens>& lens,
                     const GuidedUpright& guided);

// Constrain Crop: the crop shrunk about its centre (never below 2 % of its
// size) until its edges map inside the picture; the map's own crop when it
// stays or nothing moves positions.
develop::CropRect constrained_crop(const SourceMap& map);

// Where the output pixels lie. Output pixel (i, j) has its centre at
// ((x0 + i + 0.5) / crop_width, (y0 + j + 0.5) / crop_height) over the crop and
// at frame_origin + (i + 0.5) × frame_dx + (j + 0.5) × frame_dy in the uncropped
// picture at the render's scale (pixels; flips and straighten left out).
struct FrameMap {
  uint32_t width = 0, height = 0;            // the rendered region
  uint32_t x0 = 0, y0 = 0;                   // the region's place in the cropped frame
  uint32_t crop_width = 0, crop_height = 0;  // the whole cropped frame
  double frame_width = 0, frame_height = 0;  // the uncropped picture at the render's scale
  std::array<double, 2> frame_origin{}, frame_dx{}, frame_dy{};
  double scale = 1;  // output pixels per upright source pixel
  std::shared_ptr<const SourceMap> map;  // the whole mapping, with the rendered crop
  // Longer side of the uncropped picture at the render's scale (S).
  double long_side() const { return frame_width > frame_height ? frame_width : frame_height; }
};

// Orientation after the file's orientation (EXIF 1 … 8) and the settings'
// orientation, lens corrections and homography, the constrained crop: the
// output geometry. Fails on an empty source or an impossible size.
Result<FrameMap> plan_frame(uint32_t source_width, uint32_t source_height, uint16_t file_orientation,
                            const develop::DevelopSettings& settings, const RenderRequest& request,
                            const std::shared_ptr<const EmbeddedLens>& lens = nullptr,
                            const GuidedUpright& guided = {});

// Resamples the source to the frame: an area average for reductions, then
// bilinear samples at each output pixel's source position (red and blue at
// their own when lens corrections part the planes), the vignetting gains, and
// the neutral fill outside the picture. Every pixel goes through `correction`
// when given; non-finite samples read as 0.
RgbImage resample_frame(const RgbImage& source, const FrameMap& frame, const std::optional<Mat3>& correction);

}  // namespace pm::pipeline

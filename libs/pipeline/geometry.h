// The render's frame: the stored plane turned upright by the file's own
// orientation, then by the settings' orientation, flipped, straightened and
// cropped, and resampled to the output size with the white-balance
// correction applied to every pixel on the way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/result.h"
#include "color/mat3.h"
#include "color/rgb_image.h"
#include "develop/settings.h"
#include "pipeline/render_types.h"

namespace pm::pipeline {

// Where the output pixels lie. Output pixel (i, j) has its centre at
// ((x0 + i + 0.5) / crop_width, (y0 + j + 0.5) / crop_height) over the crop and
// at frame_origin + (i + 0.5) × frame_dx + (j + 0.5) × frame_dy in the uncropped
// picture at the render's scale (pixels).
struct FrameMap {
  uint32_t width = 0, height = 0;            // the rendered region
  uint32_t x0 = 0, y0 = 0;                   // the region's place in the cropped frame
  uint32_t crop_width = 0, crop_height = 0;  // the whole cropped frame
  double frame_width = 0, frame_height = 0;  // the uncropped picture at the render's scale
  std::array<double, 2> frame_origin{}, frame_dx{}, frame_dy{};
  double scale = 1;  // output pixels per upright source pixel
  // Longer side of the uncropped picture at the render's scale (S).
  double long_side() const { return frame_width > frame_height ? frame_width : frame_height; }
};

// Orientation after the file's orientation (EXIF 1 … 8) and the settings'
// orientation: the upright frame's size and output geometry. Fails on an empty
// source or an impossible size.
Result<FrameMap> plan_frame(uint32_t source_width, uint32_t source_height, uint16_t file_orientation,
                            const develop::DevelopSettings& settings, const RenderRequest& request);

// Resamples the source to the frame (area average, then bilinear); every
// pixel goes through `correction` when given; non-finite samples read as 0.
RgbImage resample_frame(const RgbImage& source, uint16_t file_orientation, const develop::DevelopSettings& settings,
                        const FrameMap& frame, const std::optional<Mat3>& correction);

}  // namespace pm::pipeline

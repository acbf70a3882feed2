// The weight planes of masks: each component evaluated at every output pixel's
// place in the uncropped source frame, combined, refined along the photo's
// edges, inverted and scaled by Amount.
#pragma once

#include <array>
#include <optional>

#include "base/result.h"
#include "color/rgb_image.h"
#include "develop/masks.h"
#include "pipeline/geometry.h"
#include "pipeline/pixel_chain.h"
#include "pipeline/plane.h"

namespace pm::pipeline {

// What a mask reads from the render: the output grid and its mapping, the
// working colour on that grid before the exposure gain, its log luminance and
// the exposure in stops.
struct MaskInputs {
  const FrameMap& frame;
  const RgbImage& image;
  const Plane& l0;
  double exposure = 0;
};

// The one mapping from an output pixel (its centre at x + 0.5, y + 0.5) to
// normalised coordinates of the uncropped source frame turned by both
// orientations: the green plane's position through crop, straighten, flips,
// the homography and the lens corrections. Every shape is evaluated there, so
// masks stay on the picture under every geometry and lens correction.
std::array<double, 2> source_position(const FrameMap& f, double x, double y);

// The inverse: a point of that frame to its position in the rendered region
// (output pixels, pixel (i, j) covering [i, i + 1) × [j, j + 1)); nothing where
// the mapping cannot be undone. The point may lie outside the region.
std::optional<std::array<double, 2>> output_position(const FrameMap& f, double x, double y);

// Brush limits: dabs per segment and per stroke, as the strokes are resampled.
inline constexpr size_t kMaxDabsPerSegment = 1000000;
inline constexpr size_t kMaxDabsPerStroke = 2000000;
// Over all strokes of one brush component in one render: bounds its memory.
inline constexpr size_t kMaxDabsPerBrush = 40000000;

// Refuses a stroke that makes more dabs than the limits at a picture whose
// long edge is `long_side` pixels.
Status check_stroke_dabs(const develop::BrushStroke& stroke, double long_side);

// A colour range sample (Oklab of the compressed working colour) from an
// sRGB-encoded rendered colour, as the commands' pickers read the preview.
std::array<double, 3> colour_range_sample(const std::array<float, 3>& encoded);

// Whether the mask renders at this frame: its brush strokes within the dab limits.
Status check_mask(const develop::Mask& mask, const FrameMap& frame);

// The 21 numbers a mask's sliders give the per-pixel chain (see LocalRecord).
LocalRecord local_record(const develop::LocalAdjustments& a);

// Whether a mask's sliders change the render at all (its overlay included).
bool has_local_effect(const develop::LocalAdjustments& a);

// The plane of one component's shape (before its op and invert).
Result<Plane> shape_weights(const develop::MaskShape& shape, const MaskInputs& in);

// The finished weights of a mask: components combined, refined, inverted and
// scaled by Amount (weights above 1 from Amount above 100 are kept).
Result<Plane> mask_weights(const develop::Mask& mask, const MaskInputs& in);

// He's guided filter with square windows of the given radius (pixels).
Plane guided_filter(const Plane& guide, const Plane& input, double radius, double eps);

}  // namespace pm::pipeline

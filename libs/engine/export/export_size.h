// The size of an exported picture: the scale a resize record gives a rendered
// full-size photo, with the enlargement cap and the encoders' limits, and the
// resize shortcuts of `app.export`.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "engine/export/export_options.h"

namespace pm {

struct OutputSize {
  double scale = 1;
  uint32_t width = 1, height = 1;
};

// Enlargements stop at this many pixels.
inline constexpr double kMaxEnlargedPixels = 512e6;

OutputSize output_size(uint32_t width, uint32_t height, const std::optional<ResizeSpec>& resize);

// `longEdge`, `shortEdge`, `megapixels`, `percent` (each > 0; a long edge of 0
// is full size), `width` and/or `height` with `fit`, and `dontEnlarge` set
// `options.resize`.
Status apply_resize_shortcuts(const Json& params, ExportOptions& options);

}  // namespace pm

// The post-crop vignette: its shape over the crop and its effect on a pixel.
#pragma once

#include "develop/settings.h"

namespace pm::pipeline {

struct VignetteParams {
  bool active = false;
  float amount = 0, highlights = 0;
  develop::VignetteStyle style = develop::VignetteStyle::highlightPriority;
  double sx = 1, sy = 1, m = 1, n = 2, inner = 0.625, feather = 0.6;
};

// From the vignette section and the crop's aspect ratio (width / height).
VignetteParams vignette_params(const develop::Vignette& v, double aspect);

// The vignette weight v at a pixel centre normalised 0 … 1 over the crop.
float vignette_weight(const VignetteParams& p, double x, double y);

// Applies the vignette of weight v to a working-space colour (peak > 1 in HDR renders).
void apply_vignette(const VignetteParams& p, float v, float* rgb, bool hdr);

}  // namespace pm::pipeline

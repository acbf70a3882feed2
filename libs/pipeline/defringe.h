// Chromatic fringes: the global defringe pass on the geometry-corrected image,
// and the estimate of the lateral chromatic aberration that Remove Chromatic
// Aberration corrects.
#pragma once

#include <array>

#include "color/rgb_image.h"

namespace pm::pipeline {

struct DefringeParams {
  double purple_amount = 0, purple_hue_lo = 30, purple_hue_hi = 70;  // the optics sliders
  double green_amount = 0, green_hue_lo = 40, green_hue_hi = 60;
  bool active() const { return purple_amount > 0 || green_amount > 0; }
};

// Removes purple and green fringes along strong edges of a linear working-space
// image; `long_side` is the long side S of the uncropped picture at the
// render's scale (pixels), which sets the edge window.
void defringe(RgbImage& image, const DefringeParams& params, double long_side);

// The red and blue scales sR, sB of lateral chromatic aberration: a plane's
// source position is centre + (p − centre)(1 + s). Zero when no edges tell.
std::array<double, 2> estimate_ca_scales(const RgbImage& image);

}  // namespace pm::pipeline

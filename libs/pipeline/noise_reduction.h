// Noise reduction of the detail section, on the geometry-corrected image:
// luminance by a self-guided filter, colour by smoothing the chromaticity.
#pragma once

#include "color/rgb_image.h"
#include "develop/settings.h"

namespace pm::pipeline {

// `scale` is the render's scale relative to the full-resolution picture
// (clamped to 0 … 1). Nothing changes at the section's defaults.
void reduce_noise(RgbImage& image, const develop::Detail& detail, double scale);

}  // namespace pm::pipeline

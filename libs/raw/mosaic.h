// The linear mosaic handed from linearisation to demosaicing, and the
// demosaiced camera-RGB image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "raw/raw_image.h"

namespace pm {

// Float samples (1.0 = white) of the active area; the pattern is re-based to its origin.
struct LinearMosaic {
  uint32_t width = 0, height = 0;
  uint32_t samples_per_pixel = 1;
  std::vector<float> samples;
  std::optional<CfaPattern> cfa;
};

// Linear camera RGB, row-major RGB triples.
struct CameraRgb {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;
};

}  // namespace pm

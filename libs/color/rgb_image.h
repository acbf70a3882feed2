// A linear float RGB picture, three interleaved channels per pixel: the form
// in which the colour stages receive demosaiced and working-space images.
#pragma once

#include <cstddef>
#include <vector>

namespace pm {

struct RgbImage {
  size_t width = 0, height = 0;
  std::vector<float> pixels;  // width × height × 3

  float* at(size_t x, size_t y) { return pixels.data() + (y * width + x) * 3; }
  const float* at(size_t x, size_t y) const { return pixels.data() + (y * width + x) * 3; }
};

}  // namespace pm

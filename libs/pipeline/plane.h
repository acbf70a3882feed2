// A single-channel float plane: the auxiliary planes and the luminance that
// the detail filters smooth.
#pragma once

#include <cstddef>
#include <vector>

namespace pm::pipeline {

struct Plane {
  size_t width = 0, height = 0;
  std::vector<float> values;  // width × height, row-major

  Plane() = default;
  Plane(size_t w, size_t h) : width(w), height(h), values(w * h) {}
  float* row(size_t y) { return values.data() + y * width; }
  const float* row(size_t y) const { return values.data() + y * width; }
};

}  // namespace pm::pipeline

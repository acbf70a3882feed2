// Film grain: value noise on a lattice fixed to the uncropped picture, so the
// pattern stays put across sizes, pans and zooms.
#pragma once

#include <cstdint>

namespace pm::pipeline {

// Lattice value at an integer point, in −1 … 1.
float grain_hash(int32_t ix, int32_t iy, uint32_t seed);
// Value noise: the four corner values blended with smoothstep weights.
float value_noise(double x, double y, uint32_t seed);

struct GrainParams {
  bool active = false;
  double cell = 1;        // g, pixels of the render
  float amplitude = 0;    // a
  float roughness = 0;    // ρg
  uint32_t seed = 0;
};

// From the grain section: amount, size, roughness (0 … 100) and the seed; S
// the uncropped picture's long side at the render's scale.
GrainParams grain_params(double amount, double size, double roughness, uint64_t seed, double long_side);

// The value added to the three encoded channels at a point of the uncropped
// picture (render pixels) whose encoded luminance is `y`.
float grain_at(const GrainParams& p, double x, double y_pos, float encoded_luminance);

}  // namespace pm::pipeline

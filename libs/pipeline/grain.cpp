/*
 * Deterministic film grain that depends only on position, seed and settings. grain_hash gives one
 * lattice value per integer point and seed, and value_noise blends four of them smoothly. grain_at
 * mixes two octaves of that noise at the cell size from grain_params, and weights the result by
 * luminance.
 */
#include "pipeline/grain.h"

#include <algorithm>
#include <cmath>

#include "base/smoothstep.h"

namespace pm::pipeline {

float grain_hash(int32_t ix, int32_t iy, uint32_t seed) {
  uint32_t h = (uint32_t(ix) * 0x8da6b343u) ^ (seed * 0xcb1ab31fu) ^ (uint32_t(iy) * 0xd8163841u);
  h = (h ^ (h >> 13)) * 0x5bd1e995u;
  // The low 16 bits over 32768, minus 1, give −1 up to 65535/32768 − 1 ≈ 0.99997.
  return float((h ^ (h >> 15)) & 0xffffu) / 32768.0f - 1.0f;
}

float value_noise(double x, double y, uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = int32_t(int64_t(fx)), iy = int32_t(int64_t(fy));
  // Smoothstep weights give the blend a zero slope at lattice lines, which hides the grid.
  const float tx = smoothstep(float(x - fx)), ty = smoothstep(float(y - fy));
  const float v00 = grain_hash(ix, iy, seed), v10 = grain_hash(ix + 1, iy, seed);
  const float v01 = grain_hash(ix, iy + 1, seed), v11 = grain_hash(ix + 1, iy + 1, seed);
  const float top = v00 + (v10 - v00) * tx, bottom = v01 + (v11 - v01) * tx;
  return top + (bottom - top) * ty;
}

GrainParams grain_params(double amount, double size, double roughness, uint64_t seed, double long_side) {
  GrainParams p;
  p.active = amount > 0;
  // For example, size 50 on a 4000-pixel long side gives (0.0006 + 0.0012) × 4000 = 7.2 px per
  // cell. The cell is never below 0.6 px.
  p.cell = std::max(0.6, (0.0006 + 0.0024 * size / 100) * long_side);
  p.amplitude = float(0.13 * amount / 100);
  p.roughness = float(roughness / 100);
  p.seed = uint32_t(seed);
  return p;
}

float grain_at(const GrainParams& p, double x, double y, float luminance) {
  const double gx = x / p.cell, gy = y / p.cell;
  const float n = (1 - 0.5f * p.roughness) * value_noise(gx, gy, p.seed) +
                  0.7f * p.roughness * value_noise(2.3 * gx, 2.3 * gy, p.seed ^ 85u);
  const float yl = std::clamp(luminance, 0.0f, 1.0f);
  // The weight peaks at mid-grey: 2.6 × 0.25 + 0.35 = 1 at luminance 0.5, falling to 0.35 at 0 or
  // 1.
  return n * p.amplitude * (2.6f * yl * (1 - yl) + 0.35f);
}

}  // namespace pm::pipeline

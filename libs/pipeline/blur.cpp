/*
 * Approximates a Gaussian with three box passes. Each pass blurs rows into scratch and then
 * columns back into the plane. Every 1-D pass keeps a running double sum that adds the entering
 * sample and subtracts the leaving one, so the cost per pixel does not depend on the radius.
 * Clamped indices replicate the edge pixels.
 */
#include "pipeline/blur.h"

#include <algorithm>
#include <cmath>

#include "base/parallel_for.h"

namespace pm::pipeline {
namespace {

// One box pass along rows, replicated edges, running sums.
void box_rows(const Plane& in, Plane& out, int radius) {
  const long w = long(in.width);
  const float scale = 1.0f / float(2 * radius + 1);
  parallel_for(in.height, 16, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const float* src = in.row(y);
      float* dst = out.row(y);
      auto at = [&](long x) { return src[std::clamp(x, 0L, w - 1)]; };
      double sum = 0;
      // The sum is primed over the window centred on x = 0, and for negative x it repeats the
      // first pixel.
      for (long x = -radius; x <= radius; ++x) sum += at(x);
      for (long x = 0; x < w; ++x) {
        dst[x] = float(sum) * scale;
        sum += at(x + radius + 1) - at(x - radius);
      }
    }
  });
}

// One box pass along columns, a band of columns per task so rows stay in cache.
void box_columns(const Plane& in, Plane& out, int radius) {
  const long h = long(in.height);
  const float scale = 1.0f / float(2 * radius + 1);
  parallel_for(in.width, 64, [&](size_t begin, size_t end) {
    const size_t n = end - begin;
    // One running sum per column in the band, so every row read is a contiguous run of n floats.
    std::vector<double> sum(n, 0.0);
    auto row = [&](long y) { return in.row(size_t(std::clamp(y, 0L, h - 1))) + begin; };
    for (long y = -radius; y <= radius; ++y) {
      const float* r = row(y);
      for (size_t i = 0; i < n; ++i) sum[i] += r[i];
    }
    for (long y = 0; y < h; ++y) {
      float* dst = out.row(size_t(y)) + begin;
      const float* add = row(y + radius + 1);
      const float* sub = row(y - radius);
      for (size_t i = 0; i < n; ++i) {
        dst[i] = float(sum[i]) * scale;
        sum[i] += add[i] - sub[i];
      }
    }
  });
}

}  // namespace

std::array<int, 3> box_widths(double sigma) {
  constexpr int n = 3;
  // A box of width w adds variance (w² − 1)/12, so this is the width at which three equal boxes
  // add up to σ².
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  wl = std::max(wl, 1);
  const int wu = wl + 2;
  // m_ideal is how many boxes take the narrower width. For σ = 2: ideal ≈ 4.12, wl = 3, wu = 5,
  // m_ideal = (48 − 27 − 36 − 9)/(−16) = 1.5, which rounds to 2, giving widths {3, 3, 5}.
  const double m_ideal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
  const int m = std::clamp(int(std::lround(m_ideal)), 0, n);
  std::array<int, 3> widths{};
  for (int i = 0; i < n; ++i) widths[size_t(i)] = i < m ? wl : wu;
  return widths;
}

double achieved_sigma(double sigma) {
  double variance = 0;
  // For σ = 2 the widths {3, 3, 5} give √(40/12) ≈ 1.83.
  for (int w : box_widths(sigma)) variance += (double(w) * w - 1) / 12;
  return std::sqrt(variance);
}

void gaussian_blur_in_place(Plane& a, Plane& scratch, double sigma) {
  // Empty planes, and a σ that is zero, negative or NaN, leave the plane unchanged.
  if (a.width == 0 || a.height == 0 || !(sigma > 0)) return;
  if (scratch.width != a.width || scratch.height != a.height) scratch = Plane(a.width, a.height);
  for (int w : box_widths(sigma)) {
    const int radius = (w - 1) / 2;
    // A width of 1 would copy the plane unchanged, so it is skipped.
    if (radius == 0) continue;
    box_rows(a, scratch, radius);
    box_columns(scratch, a, radius);
  }
}

Plane gaussian_blur(const Plane& in, double sigma) {
  Plane a = in, scratch;
  gaussian_blur_in_place(a, scratch, sigma);
  return a;
}

}  // namespace pm::pipeline

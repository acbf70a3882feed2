/*
 * Reduces noise in place on a working-colour image, luminance first, then colour. Luminance
 * becomes a gamma-2.2 value, is smoothed by a self-guided filter built from Gaussian blurs of that
 * value and its square, and each pixel's channels are scaled by the resulting linear ratio. Colour
 * moves each pixel's colour-over-luminance towards blurred ratios while keeping its own luminance.
 * Radii grow with the render scale.
 */
#include "pipeline/noise_reduction.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/parallel_for.h"
#include "color/cie.h"
#include "pipeline/blur.h"

namespace pm::pipeline {
namespace {

// A radius below 1 is run at 1 with the effect weakened; nothing below 1 %.
struct Radius {
  double sigma = 1, weight = 1;
};
Radius effective_radius(double sigma) {
  if (sigma >= 1) return {sigma, 1};
  const double s1 = achieved_sigma(1);
  // Below one pixel the weight is sigma squared over the squared sigma achieved at 1, capped at 1,
  // so smaller requested radii give weaker effects.
  return {1, std::min(sigma * sigma / (s1 * s1), 1.0)};
}

// Luminance smoothed in a gamma domain, where the noise of shadows and
// highlights is of comparable size.
void reduce_luminance(RgbImage& image, double amount, double detail, double scale) {
  const Radius r = effective_radius(scale * (2.5 * amount + 1));
  if (r.weight < 0.01) return;
  // Regularisation grows with the square of scale and falls as detail rises; the floor keeps var +
  // eps positive at scale 0.
  const double eps = std::max(scale * scale * (0.25 * amount * amount * (1 - 0.7 * detail) + 0.002), 1e-7);
  const float strength = float(std::sqrt(amount) * r.weight);
  Plane v(image.width, image.height), vv(image.width, image.height);
  parallel_for(v.values.size(), 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const float* c = image.pixels.data() + i * 3;
      const float y = working_luminance(c);
      const float g = y > 0 ? std::pow(y, 1 / 2.2f) : 0.0f;
      v.values[i] = g;
      vv.values[i] = g * g;
    }
  });
  const Plane mean = gaussian_blur(v, r.sigma), mean_sq = gaussian_blur(vv, r.sigma);
  Plane a(v.width, v.height), b(v.width, v.height);
  for (size_t i = 0; i < v.values.size(); ++i) {
    // Variance as mean of squares minus squared mean, clamped against rounding; a nears 1 at edges
    // (kept) and 0 in flat areas (replaced by the mean).
    const float var = std::max(mean_sq.values[i] - mean.values[i] * mean.values[i], 0.0f);
    a.values[i] = var / (var + float(eps));
    b.values[i] = mean.values[i] * (1 - a.values[i]);
  }
  const Plane ma = gaussian_blur(a, r.sigma), mb = gaussian_blur(b, r.sigma);
  parallel_for(v.values.size(), 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const float g = v.values[i];
      // Zero or NaN values are skipped, since the ratio divides by g.
      if (!(g > 0)) continue;
      const float smoothed = ma.values[i] * g + mb.values[i];
      const float target = std::max(g + (smoothed - g) * strength, 0.0f);
      // Undoing the gamma, the linear scale is (target / g)^2.2, applied equally to all three
      // channels.
      const float ratio = std::pow(target / g, 2.2f);
      float* c = image.pixels.data() + i * 3;
      for (int k = 0; k < 3; ++k) c[k] *= ratio;
    }
  });
}

// Chromaticity (colour over luminance) smoothed with luminance weights, so
// that dark noisy pixels do not dominate; the luminance is kept.
void reduce_colour(RgbImage& image, double amount, double detail, double smoothness, double scale) {
  const Radius r = effective_radius(scale * (6 * amount + 1.5) * (1 + smoothness));
  if (r.weight < 0.01) return;
  const float strength = float(r.weight * amount * (1 - 0.5 * detail));
  const size_t n = image.width * image.height;
  std::array<Plane, 3> ch;
  for (auto& p : ch) p = Plane(image.width, image.height);
  Plane y(image.width, image.height);
  for (size_t i = 0; i < n; ++i) {
    const float* c = image.pixels.data() + i * 3;
    for (int k = 0; k < 3; ++k) ch[size_t(k)].values[i] = std::max(c[k], 0.0f);
    y.values[i] = std::max(working_luminance(c), 0.0f);
  }
  for (auto& p : ch) p = gaussian_blur(p, r.sigma);
  y = gaussian_blur(y, r.sigma);
  parallel_for(n, 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      float* c = image.pixels.data() + i * 3;
      const float lum = working_luminance(c);
      // Skipped where own or blurred luminance is near zero, as both ratios divide by them.
      if (!(lum > 1e-6f) || !(y.values[i] > 1e-6f)) continue;
      for (int k = 0; k < 3; ++k) {
        const float own = c[k] / lum, smooth = ch[size_t(k)].values[i] / y.values[i];
        c[k] = lum * (own + (smooth - own) * strength);
      }
    }
  });
}

}  // namespace

void reduce_noise(RgbImage& image, const develop::Detail& d, double scale) {
  // Clamping means renders above full resolution are not smoothed harder.
  scale = std::clamp(scale, 0.0, 1.0);
  // Sliders arrive as percentages and become 0 … 1 fractions; each part runs only for a positive
  // amount.
  if (d.nr_luminance > 0) reduce_luminance(image, d.nr_luminance / 100, d.nr_detail / 100, scale);
  if (d.nr_color > 0)
    reduce_colour(image, d.nr_color / 100, d.nr_color_detail / 100, d.nr_color_smoothness / 100, scale);
}

}  // namespace pm::pipeline

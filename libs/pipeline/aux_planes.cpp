/*
 * Builds the side planes that the per-pixel chain reads: log luminance, smoothed tone bases, a
 * blurred dark channel and blurred chromaticity. Each per-pixel loop runs in parallel chunks of
 * 8192 pixels, and all smoothing uses the three-box Gaussian from blur.h. The radius helpers turn
 * the long side s into a σ with a lower bound, and tone_base_levels decides how many edge-aware
 * passes tone_base runs on top of its plain blur.
 */
#include "pipeline/aux_planes.h"

#include <algorithm>
#include <cmath>

#include "base/parallel_for.h"
#include "color/cie.h"
#include "pipeline/blur.h"

namespace pm::pipeline {

Plane log_luminance(const RgbImage& image) {
  Plane out(image.width, image.height);
  parallel_for(out.values.size(), 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const float* c = image.pixels.data() + i * 3;
      const float y = working_luminance(c);
      // The 1e-7 floor keeps the log finite for black or negative input. Y = 0.18 maps to 0 stops
      // and Y = 0.72 maps to +2.
      out.values[i] = std::log2(std::max(y, 1e-7f) / 0.18f);
    }
  });
  return out;
}

double tone_base_radius(double s, Quality quality) {
  const double r = std::max(1.0, 0.015 * s);
  // In draft quality s = 6000 would give 90, which is capped to 24.
  return quality == Quality::draft ? std::min(r, 24.0) : r;
}
double clarity_base_radius(double s) { return std::max(1.0, 0.012 * s); }
double texture_base_radius(double s) { return std::max(0.6, 0.0018 * s); }
double haze_radius(double s) { return std::max(1.0, 0.02 * s); }
double chroma_radius(double s) { return std::max(1.0, 0.004 * s); }

int tone_base_levels(double s, int64_t process) {
  if (process < 2) return 0;
  // s = 6000 gives 9 levels, and above about s = 16,000 the count stays at 24.
  return int(std::min(24.0, std::round(0.0015 * s)));
}

Plane tone_base(const Plane& l0, double radius, int levels) {
  Plane base = gaussian_blur(l0, radius);
  // Each level is a normalised convolution whose weights fall off with the
  // distance (in stops) of a pixel from the current base: pixels across a
  // strong edge stop pulling the base, so bright skies and dark foregrounds
  // keep their own levels and Highlights/Shadows do not halo or flatten.
  constexpr float kRange = 1.0f;
  // These buffers are allocated once for all levels, and scratch is shared by both blurs.
  Plane weighted(l0.width, l0.height), weights(l0.width, l0.height), scratch(l0.width, l0.height);
  for (int level = 0; level < levels; ++level) {
    parallel_for(l0.values.size(), 8192, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const float d = (l0.values[i] - base.values[i]) / kRange;
        // A pixel 1 stop from the base gets weight e^-1 ≈ 0.37, and one 2 stops away gets e^-4 ≈
        // 0.018.
        const float w = std::exp(-d * d);
        weights.values[i] = w;
        weighted.values[i] = w * l0.values[i];
      }
    });
    gaussian_blur_in_place(weighted, scratch, radius);
    gaussian_blur_in_place(weights, scratch, radius);
    // Where almost no weight reaches a pixel, the previous base is kept instead of dividing by
    // nearly zero.
    parallel_for(l0.values.size(), 8192, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        if (weights.values[i] > 1e-6f) base.values[i] = weighted.values[i] / weights.values[i];
    });
  }
  return base;
}

Plane haze_plane(const RgbImage& image, double radius) {
  Plane dark(image.width, image.height);
  parallel_for(dark.values.size(), 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const float* c = image.pixels.data() + i * 3;
      dark.values[i] = std::max(0.0f, std::min({c[0], c[1], c[2]}));
    }
  });
  // Left empty because gaussian_blur_in_place sizes it to match the plane.
  Plane scratch;
  gaussian_blur_in_place(dark, scratch, radius);
  return dark;
}

Plane chroma_plane(const RgbImage& image, int channel, double radius) {
  Plane out(image.width, image.height);
  parallel_for(out.values.size(), 8192, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const float* c = image.pixels.data() + i * 3;
      const float y = working_luminance(c);
      // Near-black pixels have no meaningful chromaticity: they read as grey.
      out.values[i] = y > 1e-6f ? std::max(c[channel], 0.0f) / y : 1.0f;
    }
  });
  Plane scratch;
  gaussian_blur_in_place(out, scratch, radius);
  return out;
}

}  // namespace pm::pipeline

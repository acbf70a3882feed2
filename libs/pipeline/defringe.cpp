#include "pipeline/defringe.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "base/parallel_for.h"
#include "base/smoothstep.h"
#include "pipeline/oklab.h"
#include "pipeline/window_extrema.h"

namespace pm::pipeline {
namespace {

// A hue range of the sliders: its middle (as a direction in the a-b plane)
// and half width in degrees of Oklab hue, and the strength of its amount.
// Hues more than half width + 8° from the middle (cosine below cos_reach) get
// no weight, which spares most pixels the angle itself.
struct HueRange {
  double strength = 0, half_width = 0, cos_middle = 1, sin_middle = 0, cos_reach = 1;
};

constexpr double kRadians = std::numbers::pi / 180;

HueRange hue_range(double base, double lo, double hi, double amount) {
  double from = base + 1.2 * lo, to = base + 1.2 * hi;
  if (from > to) std::swap(from, to);
  HueRange r;
  r.strength = std::clamp(amount / 8, 0.0, 1.0);
  r.half_width = (to - from) / 2;
  const double middle = (from + to) / 2 * kRadians;
  r.cos_middle = std::cos(middle);
  r.sin_middle = std::sin(middle);
  r.cos_reach = r.half_width + 8 >= 180 ? -2 : std::cos((r.half_width + 8) * kRadians);
  // Ranges that are not numbers weigh nothing.
  if (!(r.strength > 0) || !std::isfinite(r.half_width)) r.strength = 0;
  return r;
}

// strength × (1 − smoothstep((d − half width)/8)), d the angle in degrees
// (0..180) between the hue of (a, b), of chroma c, and the range's middle.
double range_weight(const HueRange& range, double a, double b, double c) {
  if (!(range.strength > 0)) return 0;
  const double along = a * range.cos_middle + b * range.sin_middle;
  if (along < range.cos_reach * c) return 0;
  const double across = std::fabs(b * range.cos_middle - a * range.sin_middle);
  const double d = std::atan2(across, along) / kRadians;
  return range.strength * (1 - smoothstep((d - range.half_width) / 8));
}

// Width and height that match the pixels (checked without overflow).
bool well_formed(const RgbImage& image) {
  const size_t w = image.width, h = image.height, size = image.pixels.size();
  return w != 0 && h != 0 && size % 3 == 0 && size / 3 % w == 0 && size / 3 / w == h;
}

// The edge window's radius ρ in pixels.
size_t edge_radius(double long_side, double amount, size_t larger_side) {
  const double r = std::round(long_side / 4000 * (1 + 0.3 * std::min(amount, 20.0)));
  // A long side that is not a number reads as the smallest window.
  if (!(r >= 1)) return 1;
  return static_cast<size_t>(std::min(r, static_cast<double>(std::max<size_t>(larger_side, 1))));
}

}  // namespace

void defringe(RgbImage& image, const DefringeParams& params, double long_side) {
  if (!params.active()) return;
  if (!well_formed(image)) return;
  const size_t w = image.width, h = image.height, n = w * h;

  const HueRange purple = hue_range(240, params.purple_hue_lo, params.purple_hue_hi, params.purple_amount);
  const HueRange green = hue_range(90, params.green_hue_lo, params.green_hue_hi, params.green_amount);
  const size_t radius = edge_radius(long_side, std::max(params.purple_amount, params.green_amount), std::max(w, h));

  // L of the untouched picture first: bands read the rows about them, which
  // their neighbours change.
  // (Left uninitialised: every value is written before it is read.)
  const std::unique_ptr<float[]> lightness(new float[n]);
  parallel_for(h, 16, [&](size_t begin, size_t end) {
    oklab_planes(image.at(0, begin), (end - begin) * w, lightness.get() + begin * w, nullptr, nullptr);
  });
  // Then bands of rows, each with the rows within the radius above and below
  // it, so that the planes of the window extrema stay small and are reused.
  const size_t band = std::max<size_t>(64, 4 * radius);
  const size_t bands = (h + band - 1) / band;
  parallel_for(bands, 1, [&](size_t first, size_t last) {
    std::vector<float> lmax, lmin, row_l(w), row_a(w), row_b(w);
    for (size_t b = first; b < last; ++b) {
      const size_t y0 = b * band, y1 = std::min(h, y0 + band);
      const size_t e0 = y0 > radius ? y0 - radius : 0, e1 = std::min(h, y1 + radius);
      lmax.assign(lightness.get() + e0 * w, lightness.get() + e1 * w);
      square_max_min(lmax, lmin, w, e1 - e0, radius);
      for (size_t y = y0; y < y1; ++y) {
        const float* high = lmax.data() + (y - e0) * w;
        const float* low = lmin.data() + (y - e0) * w;
        oklab_planes(image.at(0, y), w, row_l.data(), row_a.data(), row_b.data());
        for (size_t x = 0; x < w; ++x) {
          // Only pixels by an edge (a local range of L above 0.08) and with
          // some chroma can change; the rest are left bit for bit.
          const float range = high[x] - low[x];
          const double a = row_a[x], bb = row_b[x];
          const double chroma2 = a * a + bb * bb;
          if (!(range > 0.08f) || !(chroma2 > 0.015 * 0.015)) continue;
          const double chroma = std::sqrt(chroma2);
          const double weight = smoothstep((double(range) - 0.08) / 0.17) * smoothstep((chroma - 0.015) / 0.035) *
                                std::max(range_weight(purple, a, bb, chroma), range_weight(green, a, bb, chroma));
          if (!(weight > 0)) continue;
          const float keep = static_cast<float>(1 - std::min(weight, 1.0));
          const Rgb rgb = working_from_oklab({row_l[x], row_a[x] * keep, row_b[x] * keep});
          float* p = image.at(x, y);
          for (size_t c = 0; c < 3; ++c) p[c] = std::max(rgb[c], 0.0f);
        }
      }
    }
  });
}

}  // namespace pm::pipeline

/*
 * Builds the tone-curve LUTs and applies them per pixel. The parametric curve is sampled into a
 * 1024-entry table, the master point curve is fitted as a monotone cubic and composed on top of
 * it, and each channel's point curve is composed on top of the master. Lookups interpolate
 * linearly and can continue with slope 1 above 1.
 */
#include "pipeline/curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pm::pipeline {
namespace {

using develop::CurvePoints;
using develop::Section;

bool section_disabled(const develop::DevelopSettings& s, Section section) {
  return std::find(s.disabled_sections.begin(), s.disabled_sections.end(), section) != s.disabled_sections.end();
}

// The strict comparison never swaps equal x, so their input order is kept.
void insertion_sort(std::vector<std::array<double, 2>>& p) {
  for (size_t i = 1; i < p.size(); ++i)
    for (size_t j = i; j > 0 && p[j][0] < p[j - 1][0]; --j) std::swap(p[j], p[j - 1]);
}

}  // namespace

PointCurve fit_point_curve(const CurvePoints& points) {
  std::vector<std::array<double, 2>> p;
  p.reserve(points.size());
  for (const auto& pt : points)
    if (std::isfinite(pt[0]) && std::isfinite(pt[1])) p.push_back(pt);
  // Stable either way: equal x keep their order, so the first of them survives.
  if (p.size() < 21)
    insertion_sort(p);
  else
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });

  PointCurve c;
  for (const auto& pt : p) {
    // A point within 1e-9 of the last kept x is dropped, so the first of a run of equal x survives
    // and no slope below divides by zero.
    if (!c.x.empty() && pt[0] - c.x.back() <= 1e-9) continue;
    c.x.push_back(pt[0]);
    c.y.push_back(pt[1]);
  }
  if (c.x.size() < 2) {
    c.x = {0, 1};
    c.y = {0, 1};
  }
  const size_t n = c.x.size();
  std::vector<double> d(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) d[k] = (c.y[k + 1] - c.y[k]) / (c.x[k + 1] - c.x[k]);
  c.m.assign(n, 0.0);
  c.m[0] = d[0];
  c.m[n - 1] = d[n - 2];
  // Interior tangents average the neighbouring slopes, and are 0 at a local extremum or beside a
  // flat side, which keeps the curve from overshooting.
  for (size_t k = 1; k + 1 < n; ++k) c.m[k] = d[k - 1] * d[k] <= 0 ? 0.0 : (d[k - 1] + d[k]) / 2;
  for (size_t k = 0; k + 1 < n; ++k) {
    // A flat segment forces both end tangents to 0 so the cubic stays flat between equal y.
    if (d[k] == 0) {
      c.m[k] = c.m[k + 1] = 0;
      continue;
    }
    const double a = c.m[k] / d[k], b = c.m[k + 1] / d[k];
    const double r2 = a * a + b * b;
    // Tangent ratios outside the circle of radius 3 are scaled back onto it, the Fritsch–Carlson
    // condition for monotonicity; e.g. a = b = 3 gives r2 = 18, tau ≈ 0.707, both tangents ≈ 2.12
    // × d.
    if (r2 > 9) {
      const double tau = 3 / std::sqrt(r2);
      c.m[k] = tau * a * d[k];
      c.m[k + 1] = tau * b * d[k];
    }
  }
  return c;
}

double evaluate(const PointCurve& c, double x) {
  // x at or below the first knot, or NaN, gives the first y; at or past the last knot the last y,
  // so the curve is flat outside its points.
  if (!(x > c.x.front())) return c.y.front();
  if (x >= c.x.back()) return c.y.back();
  // upper_bound finds the first knot above x; as x lies strictly inside, k is the start of its
  // segment.
  const size_t k = static_cast<size_t>(std::upper_bound(c.x.begin(), c.x.end(), x) - c.x.begin()) - 1;
  const double h = c.x[k + 1] - c.x[k];
  const double t = (x - c.x[k]) / h;
  const double t2 = t * t, t3 = t2 * t;
  // Cubic Hermite basis in t, with the tangents scaled by the segment width h.
  return (2 * t3 - 3 * t2 + 1) * c.y[k] + (t3 - 2 * t2 + t) * h * c.m[k] + (-2 * t3 + 3 * t2) * c.y[k + 1] +
         (t3 - t2) * h * c.m[k + 1];
}

CurveLut sample(const PointCurve& c) {
  CurveLut lut{};
  for (int i = 0; i < kCurveLutSize; ++i)
    lut[static_cast<size_t>(i)] = static_cast<float>(evaluate(c, static_cast<double>(i) / (kCurveLutSize - 1)));
  return lut;
}

CurveLut identity_lut() {
  CurveLut lut{};
  for (int i = 0; i < kCurveLutSize; ++i)
    lut[static_cast<size_t>(i)] = static_cast<float>(static_cast<double>(i) / (kCurveLutSize - 1));
  return lut;
}

CurveLut parametric_lut(const develop::ToneCurve& t) {
  // Splits are percent positions clamped so that s1 ≤ s2 ≤ s3; a non-finite split falls back to
  // 0.25, 0.5 or 0.75 but never below the previous split.
  const double s1 = std::isfinite(t.split_shadows) ? std::clamp(t.split_shadows / 100, 0.0, 1.0) : 0.25;
  const double s2 = std::isfinite(t.split_mid) ? std::clamp(t.split_mid / 100, s1, 1.0) : std::max(s1, 0.5);
  const double s3 =
      std::isfinite(t.split_highlights) ? std::clamp(t.split_highlights / 100, s2, 1.0) : std::max(s2, 0.75);
  struct Region {
    double lo, hi, amount;
  };
  const Region regions[4] = {{0, s1, t.shadows}, {s1, s2, t.darks}, {s2, s3, t.lights}, {s3, 1, t.highlights}};
  CurveLut lut{};
  float previous = 0;
  for (int i = 0; i < kCurveLutSize; ++i) {
    const double x = static_cast<double>(i) / (kCurveLutSize - 1);
    double bump = 0;
    for (const Region& r : regions) {
      const double amount = std::isfinite(r.amount) ? std::clamp(r.amount, -100.0, 100.0) : 0.0;
      if (amount == 0) continue;
      // Each region adds a raised cosine centred on its middle, with half width 0.75 × its width +
      // 0.05, so neighbouring regions overlap.
      const double w = 0.75 * (r.hi - r.lo) + 0.05;
      const double u = std::clamp((x - (r.lo + r.hi) / 2) / w, -1.0, 1.0);
      bump += amount / 100 * 0.22 * (0.5 + 0.5 * std::cos(std::numbers::pi * u));
    }
    // 4x(1 − x) is 1 at x = 0.5 and 0 at the ends, so 0 and 1 stay fixed; e.g. shadows 100 at its
    // centre adds a bump of 0.22.
    float y = static_cast<float>(std::clamp(x + 4 * bump * x * (1 - x), 0.0, 1.0));
    // Each entry is held at no less than the previous, so the LUT never decreases.
    if (i > 0) y = std::max(y, previous);
    lut[static_cast<size_t>(i)] = previous = y;
  }
  return lut;
}

float lookup(const CurveLut& lut, float x, bool continue_above_1) {
  // Above 1 the curve goes on with slope 1 from its end value.
  if (continue_above_1 && x > 1) return lut.back() + (x - 1);
  const float pos = (x > 0 ? std::min(x, 1.0f) : 0.0f) * (kCurveLutSize - 1);
  // i stops at 1022 so i + 1 stays in range: x = 1 gives pos 1023, i = 1022, f = 1, the last
  // entry. NaN reads as 0.
  const auto i = std::min(static_cast<size_t>(pos), static_cast<size_t>(kCurveLutSize - 2));
  const float f = pos - static_cast<float>(i);
  return lut[i] + (lut[i + 1] - lut[i]) * f;
}

CurveLut compose(const CurveLut& outer, const CurveLut& inner) {
  CurveLut out{};
  // outer is read at the values inner produces, clamped by lookup, so composing never
  // extrapolates.
  for (size_t i = 0; i < inner.size(); ++i) out[i] = lookup(outer, inner[i]);
  return out;
}

CurveLuts build_curve_luts(const develop::DevelopSettings& s) {
  CurveLuts luts;
  const develop::ToneCurve t = section_disabled(s, Section::curve) ? develop::ToneCurve{} : s.curve;
  const CurveLut identity = identity_lut();
  const CurveLut parametric = parametric_lut(t);
  // Order: parametric first, then the master point curve, then each channel's curve; an empty
  // point list skips its step.
  luts.master = t.master.empty() ? parametric : compose(sample(fit_point_curve(t.master)), parametric);
  auto channel = [&](const CurvePoints& p) {
    return p.empty() ? luts.master : compose(sample(fit_point_curve(p)), luts.master);
  };
  luts.red = channel(t.red);
  luts.green = channel(t.green);
  luts.blue = channel(t.blue);
  // active compares bit for bit with the identity, so any change, however small, turns the curves
  // on.
  luts.active = luts.red != identity || luts.green != identity || luts.blue != identity;
  return luts;
}

void apply_curves(const CurveLuts& luts, float* rgb, bool continue_above_1) {
  rgb[0] = lookup(luts.red, rgb[0], continue_above_1);
  rgb[1] = lookup(luts.green, rgb[1], continue_above_1);
  rgb[2] = lookup(luts.blue, rgb[2], continue_above_1);
}

}  // namespace pm::pipeline

/*
 * Builds a 3×3 working-space matrix that moves each primary's hue and chroma in Oklab while
 * keeping white fixed. Each unit primary is taken to Oklab, its chroma scaled and its hue angle
 * turned, and converted back to become one column of p. The columns are then rescaled so that the
 * matrix maps (1, 1, 1) to itself.
 */
#include "pipeline/calibration.h"

#include <algorithm>
#include <cmath>

#include "pipeline/oklab.h"

namespace pm::pipeline {
namespace {

// Maps a slider in [−100, 100] to [−1, 1]; a NaN or infinite value reads as 0, so it turns
// nothing.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, -100.0, 100.0) / 100 : 0.0; }

}  // namespace

std::optional<Mat3> calibration_matrix(const develop::DevelopSettings& s) {
  if (std::find(s.disabled_sections.begin(), s.disabled_sections.end(), develop::Section::calibration) !=
      s.disabled_sections.end())
    return std::nullopt;
  const develop::Calibration& c = s.calibration;
  const double hue[3] = {unit(c.red_hue), unit(c.green_hue), unit(c.blue_hue)};
  const double sat[3] = {unit(c.red_sat), unit(c.green_sat), unit(c.blue_sat)};
  // With every slider at 0 nothing is returned, rather than a matrix that only nearly equals the
  // identity after the Oklab round trip.
  if (std::all_of(hue, hue + 3, [](double v) { return v == 0; }) &&
      std::all_of(sat, sat + 3, [](double v) { return v == 0; }))
    return std::nullopt;
  Mat3 p{};
  for (size_t col = 0; col < 3; ++col) {
    Rgb primary{0, 0, 0};
    primary[col] = 1;
    const Lab lab = oklab_from_working(primary);
    // Example: saturation 50 gives sat 0.5 and chroma × 1.3; hue 100 gives 1 and turns the angle
    // by 0.5 rad.
    const double chroma = std::hypot(lab[1], lab[2]) * (1 + sat[col] * 0.6);
    const double h = std::atan2(lab[2], lab[1]) + hue[col] * 0.5;
    const Rgb turned = working_from_oklab(
        {lab[0], static_cast<float>(chroma * std::cos(h)), static_cast<float>(chroma * std::sin(h))});
    for (size_t row = 0; row < 3; ++row) p[row][col] = turned[row];
  }
  const std::optional<Mat3> inv = inverse(p, 1e-300);
  if (!inv) return std::nullopt;
  // scale = p⁻¹·(1, 1, 1) solves p·scale = white, so scaling each column by it makes every row of
  // m sum to 1.
  const Vec3 scale = mul(*inv, Vec3{1, 1, 1});
  const Mat3 m = mul(p, diag3(scale));
  if (!all_finite(m)) return std::nullopt;
  return m;
}

}  // namespace pm::pipeline

/*
 * Turns raw DNG colour tag values into a ColorSource, checking each tag on its own. Matrices need
 * nine finite values and an invertible result, triples need three finite positive values, and the
 * white xy must lie inside the chromaticity triangle. A failed check leaves only that field empty.
 */
#include "rawcolor/color_source.h"

#include <cmath>

namespace pm {
namespace {

bool finite_values(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Three-channel cameras only: a 3 × n matrix with n ≠ 3 belongs to cameras
// with other colour filter sets, which the colour model does not describe.
std::optional<Mat3> matrix_tag(const std::vector<double>& v) {
  if (v.size() != 9 || !finite_values(v)) return std::nullopt;
  Mat3 m;
  // Values fill the matrix row by row, so v[3] lands at m[1][0].
  for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = v[i];
  if (!inverse(m, 1e-12)) return std::nullopt;
  return m;
}

std::optional<Vec3> positive_triple(const std::vector<double>& v) {
  if (v.size() != 3 || !finite_values(v)) return std::nullopt;
  if (!(v[0] > 0 && v[1] > 0 && v[2] > 0)) return std::nullopt;
  return Vec3{v[0], v[1], v[2]};
}

// An absent or malformed single value counts as 0, so the exposure and its offset can simply be
// added.
double finite_single(const std::vector<double>& v) { return v.size() == 1 && std::isfinite(v[0]) ? v[0] : 0.0; }

}  // namespace

ColorSource color_source_from_dng(const DngColorTags& tags) {
  ColorSource s;
  s.calibration_illuminant1 = tags.calibration_illuminant1.value_or(0);
  s.calibration_illuminant2 = tags.calibration_illuminant2.value_or(0);
  s.color_matrix1 = matrix_tag(tags.color_matrix1);
  s.color_matrix2 = matrix_tag(tags.color_matrix2);
  s.forward_matrix1 = matrix_tag(tags.forward_matrix1);
  s.forward_matrix2 = matrix_tag(tags.forward_matrix2);
  s.camera_calibration1 = matrix_tag(tags.camera_calibration1);
  s.camera_calibration2 = matrix_tag(tags.camera_calibration2);
  s.analog_balance = positive_triple(tags.analog_balance);
  s.as_shot_neutral = positive_triple(tags.as_shot_neutral);
  const auto& xy = tags.as_shot_white_xy;
  // Both coordinates must be positive with a sum below 1: (0.3457, 0.3585) passes, while (0.6,
  // 0.5) is dropped.
  if (xy.size() == 2 && finite_values(xy) && xy[0] > 0 && xy[1] > 0 && xy[0] + xy[1] < 1)
    s.as_shot_white = Xy{xy[0], xy[1]};
  s.baseline_exposure = finite_single(tags.baseline_exposure) + finite_single(tags.baseline_exposure_offset);
  return s;
}

}  // namespace pm

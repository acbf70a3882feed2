/*
 * Builds a camera colour model at a chosen white from a source's DNG-style colour data. Paired
 * matrices are interpolated by inverse temperature, per-channel multipliers come from the camera's
 * response to the white, and a camera-to-Rec.2020 matrix is composed. neutral_to_white works
 * backwards by fixed-point iteration, because the matrices depend on the very white being solved
 * for. Non-finite whites fall back to D65.
 */
#include "rawcolor/camera_model.h"

#include <algorithm>
#include <cmath>

#include "color/locus.h"
#include "rawcolor/preset_scale.h"

namespace pm {
namespace {

bool usable_source(const ColorSource& s) { return s.has_matrices(); }

// The one matrix of a pair, interpolated with weight g on the first.
std::optional<Mat3> pick(const std::optional<Mat3>& a, const std::optional<Mat3>& b, double g) {
  if (a && b) return lerp(*a, *b, g);
  if (a) return a;
  return b;
}

double interpolation_weight(const ColorSource& s, Xy white) {
  const double t1 = illuminant_temperature(s.calibration_illuminant1, 1);
  const double t2 = illuminant_temperature(s.calibration_illuminant2, 2);
  // Equal calibration temperatures would divide by zero below, so the first matrix gets full
  // weight.
  if (std::fabs(t1 - t2) < 1) return 1;
  const auto tt = temperature_tint_of(white);
  const double t = tt ? tt->temperature : 6504;
  // Interpolates in inverse temperature. With t1 = 2856, t2 = 6504 and t = 4000, the weight is
  // about 0.49.
  return std::clamp((1 / t - 1 / t2) / (1 / t1 - 1 / t2), 0.0, 1.0);
}

// Analog balance × camera calibration: the per-unit adjustments the DNG
// matrices are measured without.
Mat3 balance_calibration(const ColorSource& s, double g) {
  const Mat3 ab = s.analog_balance ? diag3(*s.analog_balance) : identity3();
  return mul(ab, pick(s.camera_calibration1, s.camera_calibration2, g).value_or(identity3()));
}

// Without colour matrices the camera answers like an sRGB camera, with the
// per-channel gains its presets give at the white's temperature when it has them.
Mat3 xyz_to_camera_weighted(const ColorSource& s, double g, Xy white) {
  const auto cm = pick(s.color_matrix1, s.color_matrix2, g);
  if (cm) return mul(balance_calibration(s, g), *cm);
  if (!s.white_presets.empty()) {
    const auto tt = temperature_tint_of(white);
    if (const auto gains = preset_gains(s, tt ? tt->temperature : 6504)) return mul(diag3(*gains), xyz_to_srgb());
  }
  return xyz_to_srgb();
}

Xy finite_or_d65(Xy w) { return std::isfinite(w.x) && std::isfinite(w.y) && w.y > 0 ? w : kD65; }

}  // namespace

double illuminant_temperature(uint16_t code, int which) {
  static constexpr double kTable[25] = {0,    5500, 4150, 2850, 5500, 0,    0,    0,    0,    5500, 6500, 7500, 6430,
                                        5000, 4150, 3450, 2940, 2856, 4874, 6774, 5503, 6504, 7504, 5003, 3200};
  // Codes outside 1–24, or with a zero table entry, fall back to 2856 for the first illuminant and
  // 6504 for the second.
  if (code >= 1 && code <= 24 && kTable[code] > 0) return kTable[code];
  return which == 1 ? 2856 : 6504;
}

double calibration_weight(const ColorSource& source, Xy white) {
  return interpolation_weight(source, finite_or_d65(white));
}

Mat3 xyz_to_camera_at(const ColorSource& source, Xy white) {
  white = finite_or_d65(white);
  return xyz_to_camera_weighted(source, interpolation_weight(source, white), white);
}

Xy neutral_to_white(const ColorSource& source, const Vec3& camera_neutral) {
  Xy w = kD50;
  // Starts at D50. Each pass builds the matrix at the current guess and maps the neutral back to
  // xy, clamped to 0.1–0.7. Iteration stops after 50 passes, on a move under 1e-9, or when the
  // matrix cannot be inverted.
  for (int i = 0; i < 50; ++i) {
    const auto inv = inverse(xyz_to_camera_at(source, w), 1e-300);
    if (!inv) break;
    Xy next = xy_of(mul(*inv, camera_neutral)).value_or(kD65);
    next.x = std::clamp(next.x, 0.1, 0.7);
    next.y = std::clamp(next.y, 0.1, 0.7);
    const bool settled = std::fabs(next.x - w.x) < 1e-9 && std::fabs(next.y - w.y) < 1e-9;
    w = next;
    if (settled) break;
  }
  return w;
}

Xy as_shot_white(const ColorSource& source) {
  if (source.as_shot_white) return *source.as_shot_white;
  if (source.as_shot_neutral) return neutral_to_white(source, *source.as_shot_neutral);
  // Maker multipliers are inverted into a neutral, e.g. (2, 1, 1.5) gives (0.5, 1, 0.667); a
  // non-positive or non-finite one falls through to D65.
  if (const auto& m = source.maker_multipliers) {
    const Vec3 v = *m;
    if (all_finite(v) && v[0] > 0 && v[1] > 0 && v[2] > 0)
      return neutral_to_white(source, Vec3{1 / v[0], 1 / v[1], 1 / v[2]});
  }
  return kD65;
}

CameraModel model_at(const ColorSource& source, Xy white) {
  white = finite_or_d65(white);
  CameraModel model;
  model.white = white;
  model.baseline_exposure = source.baseline_exposure;
  model.no_matrices = !usable_source(source);

  const double g = interpolation_weight(source, white);
  Mat3 xyz_to_cam = xyz_to_camera_weighted(source, g, white);
  auto cam_to_xyz = inverse(xyz_to_cam, 1e-300);
  // Falling back to sRGB keeps the model usable and marks it as having no matrices.
  if (!cam_to_xyz) {
    // An unusable characterisation renders like an sRGB camera rather than failing.
    model.no_matrices = true;
    xyz_to_cam = xyz_to_srgb();
    cam_to_xyz = srgb_to_xyz();
  }

  Vec3 neutral = mul(xyz_to_cam, xyz_of(white));
  const double top = std::max({neutral[0], neutral[1], neutral[2]});
  // The neutral is scaled so its largest channel is 1; an unusable top gives (1, 1, 1).
  neutral = top > 0 && std::isfinite(top) ? Vec3{neutral[0] / top, neutral[1] / top, neutral[2] / top} : Vec3{1, 1, 1};

  Vec3 recip;
  for (int i = 0; i < 3; ++i) recip[i] = neutral[i] > 1e-9 ? 1 / neutral[i] : 1.0;
  const double smallest = std::min({recip[0], recip[1], recip[2]});
  // The smallest multiplier becomes 1. For example, neutral (0.5, 1, 0.8) gives multipliers (2, 1,
  // 1.25).
  for (int i = 0; i < 3; ++i) model.multipliers[i] = static_cast<float>(recip[i] / smallest);

  Mat3 cam_to_d50;
  const auto fm = pick(source.forward_matrix1, source.forward_matrix2, g);
  const auto bc_inv = inverse(balance_calibration(source, g), 1e-300);
  // Forward matrices map balanced camera data to D50 and are used only with real matrices.
  // Otherwise the inverse matrix is adapted to D50 by Bradford.
  if (fm && bc_inv && !model.no_matrices) {
    const Vec3 ref = mul(*bc_inv, neutral);
    Vec3 d;
    for (int i = 0; i < 3; ++i) d[i] = std::fabs(ref[i]) > 1e-12 ? 1 / ref[i] : 1.0;
    cam_to_d50 = mul(*fm, mul(diag3(d), *bc_inv));
  } else {
    cam_to_d50 = mul(bradford_adaptation(xyz_of(white), kD50Xyz), *cam_to_xyz);
  }

  // The matrix first divides by the multipliers, then goes through D50 and D65 to Rec.2020.
  const Vec3 inv_mult{1.0 / model.multipliers[0], 1.0 / model.multipliers[1], 1.0 / model.multipliers[2]};
  Mat3 m = mul(xyz_to_rec2020(),
               mul(bradford_adaptation(kD50Xyz, xyz_of(kD65)), mul(cam_to_d50, diag3(inv_mult))));
  const Vec3 rs = row_sums(m);
  const double avg = (rs[0] + rs[1] + rs[2]) / 3;
  // Scales the matrix so its average row sum is 1, meaning a (1, 1, 1) input maps to outputs that
  // average 1.
  if (std::fabs(avg) > 1e-12) m = scaled(m, 1 / avg);
  model.matrix = m;
  return model;
}

bool models_white_balance(const ColorSource& source) {
  // True when the source has colour matrices or a preset scale.
  return source.has_matrices() || has_preset_scale(source);
}

}  // namespace pm

/*
 * Turns white-balance settings into an effective temperature and tint, and a working-space
 * correction relative to the as-shot white. effective_white_balance chooses among the as-shot
 * pair, the given values, a preset and a legacy relative rule. white_balance_correction first
 * tries a correction rebuilt from the camera model. Otherwise it uses Bradford adaptation in
 * Rec.2020, normalised to unit luminance.
 */
#include "rawcolor/white_balance.h"

#include <cmath>

#include "rawcolor/camera_model.h"

namespace pm {
namespace {

bool finite_pair(TempTint t) { return std::isfinite(t.temperature) && std::isfinite(t.tint); }

// The legacy rule needs a raw-sensor photo without relative white balance, flagged for the older
// rule, with the Legacy scale selected.
bool legacy_relative(const WhiteBalanceSource& photo, const WhiteBalanceSettings& s) {
  return photo.raw_sensor && !photo.relative_wb && photo.older_relative_rule && s.scale == WbScale::Legacy;
}

// Bradford adaptation from D65 to a white, as a working-space matrix.
Mat3 working_adaptation(Xy white) {
  return mul(xyz_to_rec2020(), mul(bradford_adaptation(xyz_of(kD65), xyz_of(white)), rec2020_to_xyz()));
}

// Rebuilds the camera model at the as-shot white and at the new one. The correction undoes the old
// matrix, rescales channels by new/old multipliers, and applies the new matrix. A zero old
// multiplier gives non-finite entries, and these are rejected like a singular matrix.
std::optional<Mat3> camera_correction(const ColorSource& camera, TempTint e) {
  const CameraModel old_model = model_at(camera, as_shot_white(camera));
  const CameraModel new_model = model_at(camera, white_of(e.temperature, e.tint));
  const auto old_inv = inverse(old_model.matrix, 1e-12);
  if (!old_inv) return std::nullopt;
  Vec3 ratio;
  for (int i = 0; i < 3; ++i) ratio[i] = double(new_model.multipliers[i]) / old_model.multipliers[i];
  const Mat3 c = mul(new_model.matrix, mul(diag3(ratio), *old_inv));
  if (!all_finite(c)) return std::nullopt;
  return c;
}

}  // namespace

std::optional<TempTint> wb_preset(WbMode mode) {
  switch (mode) {
    case WbMode::Daylight: return TempTint{5500, 10};
    case WbMode::Cloudy: return TempTint{6500, 10};
    case WbMode::Shade: return TempTint{7500, 10};
    case WbMode::Tungsten: return TempTint{2850, 0};
    case WbMode::Fluorescent: return TempTint{3800, 21};
    case WbMode::Flash: return TempTint{5500, 0};
    case WbMode::AsShot:
    case WbMode::Auto:
    case WbMode::Custom: break;
  }
  return std::nullopt;
}

TempTint effective_white_balance(const WhiteBalanceSource& photo, const WhiteBalanceSettings& s) {
  const TempTint given{s.temp, s.tint};
  // As-shot mode returns the as-shot pair whatever the settings hold.
  if (s.mode == WbMode::AsShot) return photo.as_shot;
  // Non-raw or relative-WB photos use the settings as given, so presets are ignored for them.
  if (!photo.raw_sensor || photo.relative_wb) return given;
  if (legacy_relative(photo, s)) {
    // Under the legacy rule, 6500/0 means no change; other settings are taken relative to the
    // as-shot white, and a failed conversion falls back to the given pair.
    if (s.temp == 6500 && s.tint == 0 && finite_pair(photo.as_shot)) return photo.as_shot;
    const auto w = relative_white(photo.as_shot.temperature, photo.as_shot.tint, s.temp, s.tint);
    if (!w) return given;
    return temperature_tint_of(*w).value_or(given);
  }
  // Preset modes override the temp and tint fields.
  if (const auto preset = wb_preset(s.mode)) return *preset;
  return given;
}

std::optional<Mat3> white_balance_correction(const WhiteBalanceSource& photo, const WhiteBalanceSettings& s) {
  const TempTint e = effective_white_balance(photo, s);
  if (!finite_pair(e)) return std::nullopt;
  // Within 1e-6 of the as-shot pair on both axes there is nothing to correct.
  if (std::fabs(e.temperature - photo.as_shot.temperature) <= 1e-6 && std::fabs(e.tint - photo.as_shot.tint) <= 1e-6)
    return std::nullopt;
  if (photo.raw_sensor && !photo.relative_wb && photo.camera && models_white_balance(*photo.camera))
    if (const auto c = camera_correction(*photo.camera, e)) return c;

  std::optional<Xy> target;
  // The legacy target is taken as a chromaticity directly, skipping a round trip through
  // temperature and tint.
  if (legacy_relative(photo, s) && s.mode != WbMode::AsShot)
    target = relative_white(photo.as_shot.temperature, photo.as_shot.tint, s.temp, s.tint);
  if (!target) target = white_of(e.temperature, e.tint);
  // The picture holds the scene adapted from the as-shot white to D65; the new
  // white must come out neutral instead, so undo the adaptation for the
  // as-shot white and adapt from the new white.
  const Mat3 from_as_shot = working_adaptation(white_of(photo.as_shot.temperature, photo.as_shot.tint));
  const Mat3 to_target = inverse(working_adaptation(*target), 1e-12).value_or(identity3());
  Mat3 c = mul(to_target, from_as_shot);
  // Divides by the luminance of the row sums so a neutral grey keeps its working luminance, e.g.
  // 0.9 scales by 1/0.9; the negated test also rejects NaN.
  const Vec3 r = row_sums(c);
  const double lum = working_luminance(r[0], r[1], r[2]);
  if (!(std::fabs(lum) > 1e-12) || !all_finite(c)) return std::nullopt;
  return scaled(c, 1 / lum);
}

}  // namespace pm

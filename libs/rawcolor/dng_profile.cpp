/*
 * Adapts the decoder's colour data to the colour stage. Tags are copied into DngColorTags for
 * validation and usable white presets are added. The hue/saturation maps, look table and tone
 * curve are parsed into a DngProfile, and at render time the hue/saturation maps are picked or
 * blended for a white.
 */
#include "rawcolor/dng_profile.h"

#include <cmath>

#include "rawcolor/camera_model.h"
#include "rawcolor/preset_scale.h"

namespace pm {

namespace {

std::vector<std::array<double, 2>> tone_curve(const std::vector<double>& v) {
  // At least two points, each coordinate in 0–1, inputs strictly increasing.
  if (v.size() < 4 || v.size() % 2) return {};
  std::vector<std::array<double, 2>> points;
  for (size_t i = 0; i < v.size(); i += 2) {
    const double x = v[i], y = v[i + 1];
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return {};
    // Inputs must rise strictly: {0,0, 0.5,0.6, 0.5,0.7, 1,1} fails at the repeated 0.5, and the
    // whole curve is dropped rather than that one point.
    if (!points.empty() && !(x > points.back()[0])) return {};
    points.push_back({x, y});
  }
  return points;
}

}  // namespace

DngColorTags dng_color_tags(const RawColorData& c) {
  DngColorTags t;
  // A code of 0, or one that does not fit 16 bits, stays absent and later reads as illuminant 0.
  if (c.illuminant1 != 0 && c.illuminant1 <= 0xffff) t.calibration_illuminant1 = uint16_t(c.illuminant1);
  if (c.illuminant2 != 0 && c.illuminant2 <= 0xffff) t.calibration_illuminant2 = uint16_t(c.illuminant2);
  t.color_matrix1 = c.color_matrix1;
  t.color_matrix2 = c.color_matrix2;
  t.forward_matrix1 = c.forward_matrix1;
  t.forward_matrix2 = c.forward_matrix2;
  t.camera_calibration1 = c.camera_calibration1;
  t.camera_calibration2 = c.camera_calibration2;
  t.analog_balance = c.analog_balance;
  t.as_shot_neutral = c.as_shot_neutral;
  t.as_shot_white_xy = c.as_shot_white_xy;
  // Each is always given as a single value, which finite_single turns into 0 if it is not finite.
  t.baseline_exposure = {c.baseline_exposure};
  t.baseline_exposure_offset = {c.baseline_exposure_offset};
  return t;
}

ColorSource dng_color_source(const RawColorData& c) {
  ColorSource s = color_source_from_dng(dng_color_tags(c));
  // Presets are filtered and sorted here with the same rules that preset_gains applies again.
  s.white_presets = usable_white_presets(white_presets_from_values(c.white_presets));
  return s;
}

DngProfile dng_profile(const RawColorData& c) {
  DngProfile p;
  if (!c.hue_sat_map1.empty())
    p.hue_sat_map1 = profile_table_from_dng(c.hue_sat_map_dims, c.hue_sat_map1, c.hue_sat_map_encoding);
  if (!c.hue_sat_map2.empty())
    p.hue_sat_map2 = profile_table_from_dng(c.hue_sat_map_dims, c.hue_sat_map2, c.hue_sat_map_encoding);
  if (!c.look_table.empty()) p.look_table = profile_table_from_dng(c.look_table_dims, c.look_table, c.look_table_encoding);
  p.tone_curve = tone_curve(c.profile_tone_curve);
  return p;
}

ProfileTables profile_tables_at(const DngProfile& profile, const ColorSource& source, Xy white) {
  ProfileTables t;
  t.look_table = profile.look_table;
  if (profile.hue_sat_map1 && profile.hue_sat_map2)
    t.hue_sat_map = blend_profile_tables(*profile.hue_sat_map1, *profile.hue_sat_map2, calibration_weight(source, white));
  else
    t.hue_sat_map = profile.hue_sat_map1 ? profile.hue_sat_map1 : profile.hue_sat_map2;
  return t;
}

}  // namespace pm

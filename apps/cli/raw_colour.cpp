#include "apps/cli/raw_colour.h"

#include <cmath>

#include "rawcolor/camera_model.h"
#include "rawcolor/color_source.h"

namespace pm::cli {
namespace {

// The decoder keeps the colour tags as read; the colour library validates them.
DngColorTags tags_of(const RawColorData& c) {
  DngColorTags t;
  if (c.illuminant1 != 0 && c.illuminant1 <= 0xffff) t.calibration_illuminant1 = uint16_t(c.illuminant1);
  if (c.illuminant2 != 0 && c.illuminant2 <= 0xffff) t.calibration_illuminant2 = uint16_t(c.illuminant2);
  t.color_matrix1 = c.color_matrix1;
  t.color_matrix2 = c.color_matrix2;
  t.forward_matrix1 = c.forward_matrix1;
  t.forward_matrix2 = c.forward_matrix2;
  t.camera_calibration1 = c.camera_calibration1;
  t.camera_calibration2 = c.camera_calibration2;
  t.as_shot_neutral = c.as_shot_neutral;
  t.as_shot_white_xy = c.as_shot_white_xy;
  t.analog_balance = c.analog_balance;
  if (c.baseline_exposure != 0) t.baseline_exposure = {c.baseline_exposure};
  if (c.baseline_exposure_offset != 0) t.baseline_exposure_offset = {c.baseline_exposure_offset};
  return t;
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

RawColourChoice choose_raw_colour(const RawImage& raw, const std::string& file_name) {
  RawColourChoice choice;
  choice.chosen = choose_color_source(color_source_from_dng(tags_of(raw.color)), raw.make, raw.model, file_name);
  choice.white = as_shot_white(choice.chosen.source);
  choice.as_shot = temperature_tint_of(choice.white);
  return choice;
}

Json raw_colour_json(const RawColourChoice& choice) {
  Json j = Json::object();
  j["source"] = to_text(choice.chosen.kind);
  j["kelvin_scale"] = choice.chosen.kelvin_scale;
  Json as_shot = Json::object();
  if (choice.as_shot) {
    as_shot["temperature"] = finite_or_null(choice.as_shot->temperature);
    as_shot["tint"] = finite_or_null(choice.as_shot->tint);
  }
  as_shot["white_xy"] = Json::array({finite_or_null(choice.white.x), finite_or_null(choice.white.y)});
  j["as_shot"] = std::move(as_shot);
  j["baseline_exposure"] = finite_or_null(choice.chosen.source.baseline_exposure);
  return j;
}

}  // namespace pm::cli

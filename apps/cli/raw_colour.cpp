/*
 * Reports a raw's colour choice for the info tool: the chosen source kind and kelvin scale, the
 * as-shot white, which profile tables exist, and the baseline exposure.
 */
#include "apps/cli/raw_colour.h"

#include <cmath>



namespace pm::cli {
namespace {

// NaN and infinities become null, which JSON can hold where they cannot.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json raw_colour_json(const RawColourChoice& choice) {
  Json j = Json::object();
  j["source"] = to_text(choice.chosen.kind);
  j["kelvin_scale"] = choice.chosen.kelvin_scale;
  Json as_shot = Json::object();
  // Temperature and tint appear only when an as-shot value exists; white_xy is always written.
  if (choice.as_shot) {
    as_shot["temperature"] = finite_or_null(choice.as_shot->temperature);
    as_shot["tint"] = finite_or_null(choice.as_shot->tint);
  }
  as_shot["white_xy"] = Json::array({finite_or_null(choice.white.x), finite_or_null(choice.white.y)});
  j["as_shot"] = std::move(as_shot);
  j["profile_tables"] = {{"hue_sat_map", choice.tables.hue_sat_map.has_value()},
                         {"look_table", choice.tables.look_table.has_value()}};
  j["baseline_exposure"] = finite_or_null(choice.chosen.source.baseline_exposure);
  return j;
}

}  // namespace pm::cli

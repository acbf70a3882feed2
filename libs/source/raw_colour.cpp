/*
 * Picks a raw's colour source from its DNG colour data, make, model and file name, then takes that
 * source's as-shot white. Only a DNG source gets profile tables, evaluated at that white, and the
 * white is also given as temperature and tint.
 */
#include "source/raw_colour.h"

#include "rawcolor/camera_model.h"
#include "rawcolor/dng_profile.h"

namespace pm {

RawColourChoice choose_raw_colour(const RawImage& raw, const std::string& file_name) {
  RawColourChoice choice;
  choice.chosen = choose_color_source(dng_color_source(raw.color), raw.make, raw.model, file_name);
  choice.white = as_shot_white(choice.chosen.source);
  // A DNG's profile tables belong to its own matrices.
  if (choice.chosen.kind == ColorSourceKind::Dng)
    choice.tables = profile_tables_at(dng_profile(raw.color), choice.chosen.source, choice.white);
  choice.as_shot = temperature_tint_of(choice.white);
  return choice;
}

}  // namespace pm

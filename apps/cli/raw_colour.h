// Which characterisation and white a raw gets on the command line, from the
// colour data its decoder read.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "color/locus.h"
#include "raw/raw_image.h"
#include "rawcolor/colour_stage.h"

namespace pm::cli {

struct RawColourChoice {
  ChosenColorSource chosen;
  ProfileTables tables;  // a DNG's hue/saturation map (at the white) and look table
  Xy white;                        // the as-shot white the picture is decoded at
  std::optional<TempTint> as_shot;  // that white as temperature and tint
};

RawColourChoice choose_raw_colour(const RawImage& raw, const std::string& file_name);

// {"source", "kelvin_scale", "as_shot": {"temperature", "tint", "white_xy"},
//  "profile_tables": {"hue_sat_map", "look_table"}, "baseline_exposure"}
Json raw_colour_json(const RawColourChoice& choice);

}  // namespace pm::cli

// The raw colour choice as the command line's `info` shows it.
#pragma once

#include "base/json.h"
#include "source/raw_colour.h"

namespace pm::cli {

// {"source", "kelvin_scale", "as_shot": {"temperature", "tint", "white_xy"},
//  "profile_tables": {"hue_sat_map", "look_table"}, "baseline_exposure"}
Json raw_colour_json(const RawColourChoice& choice);

}  // namespace pm::cli

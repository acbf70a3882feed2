// Which characterisation and white a raw gets, from the colour data its
// decoder read.
#pragma once

#include <optional>
#include <string>

#include "color/locus.h"
#include "raw/raw_image.h"
#include "rawcolor/colour_stage.h"

namespace pm {

struct RawColourChoice {
  ChosenColorSource chosen;
  ProfileTables tables;             // a DNG's hue/saturation map (at the white) and look table
  Xy white;                         // the as-shot white the picture is decoded at
  std::optional<TempTint> as_shot;  // that white as temperature and tint
};

// `file_name` only serves the camera lookups that depend on the extension.
RawColourChoice choose_raw_colour(const RawImage& raw, const std::string& file_name);

}  // namespace pm

// The raw colour stage: which characterisation a raw gets, and the conversion
// of demosaiced camera RGB into the working space at a white.
#pragma once

#include <optional>
#include <string_view>

#include "color/rgb_image.h"
#include "rawcolor/camera_model.h"
#include "rawcolor/profile_table.h"

namespace pm {

enum class ColorSourceKind { Dng, Spectral, Neutral };
const char* to_text(ColorSourceKind kind);  // "dng", "spectral", "neutral"

struct ChosenColorSource {
  ColorSource source;
  ColorSourceKind kind = ColorSourceKind::Neutral;
  bool kelvin_scale = false;  // temperature/tint are absolute; otherwise relative to as shot
  // A camera whose files carry white-balance presets from which a kelvin scale
  // is derived; a file whose presets could not be read keeps the relative scale.
  bool kelvin_presets = false;
};

// A DNG's own matrices first, then the built-in spectral record of the camera,
// then the neutral (sRGB) fallback. The as-shot white, multipliers and
// baseline exposure of the file are kept whichever characterisation is used.
ChosenColorSource choose_color_source(const ColorSource& from_file, std::string_view make, std::string_view model,
                                      std::string_view file_name);

struct ProfileTables {
  std::optional<ProfileTable> hue_sat_map;  // already interpolated for the white
  std::optional<ProfileTable> look_table;
};

struct ColourStageResult {
  CameraModel model;
  bool highlights_rebuilt = false;
};

// White balance, highlight reconstruction (threshold 0.99), the camera-to-
// working matrix and the profile tables, in place: camera RGB in, working RGB out.
ColourStageResult apply_colour_stage(RgbImage& image, const ColorSource& source, Xy white, const ProfileTables& tables);

}  // namespace pm

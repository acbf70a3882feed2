// A kelvin scale for cameras without colour matrices whose files carry
// their white-balance presets. The camera is taken to answer like an sRGB
// camera with one gain per channel, and the gains are chosen so that a
// black-body white at each preset's temperature gives exactly the neutral that
// preset's multipliers balance; between presets the gains follow the
// temperature in mired. Tint then moves the white off the locus the way it
// does for any characterised camera.
#pragma once

#include <optional>
#include <vector>

#include "rawcolor/color_source.h"

namespace pm {

// The usable presets, sorted by temperature: kelvin finite within
// 1,000 … 50,000, multipliers finite and positive; of presets less than one
// mired apart only the first is kept.
std::vector<WhitePreset> usable_white_presets(const std::vector<WhitePreset>& presets);
// Presets read as kelvin, R, G, B multipliers, four values each; a trailing
// partial preset is ignored.
std::vector<WhitePreset> white_presets_from_values(const std::vector<double>& values);

// Whether the source gets its kelvin scale from presets: no matrices and at
// least two usable presets.
bool has_preset_scale(const ColorSource& source);

// The per-channel gains (green 1) at the temperature; held at the outermost
// presets beyond their range. Nothing when the source has no preset scale.
std::optional<Vec3> preset_gains(const ColorSource& source, double temperature);

}  // namespace pm

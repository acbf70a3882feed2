// The black-body locus and the temperature/tint description of a white point.
#pragma once

#include <optional>

#include "color/cie.h"

namespace pm {

struct TempTint {
  double temperature = 6500;  // kelvin
  double tint = 0;
};

// Chromaticity of the black-body at the temperature (NaN and values below
// 1000 K read as 1000 K); straight continuations in mired outside 1667 … 25000 K.
Uv locus_uv(double temperature);
// Unit normal to the locus at the temperature, pointing to larger v.
Uv locus_normal(double temperature);
// The white a temperature and tint describe (tint in units of 1/3000 along the normal).
Xy white_of(double temperature, double tint);
// The inverse of white_of; nothing for a non-finite white.
std::optional<TempTint> temperature_tint_of(Xy white);
// The "legacy" scale: temperature/tint move the as-shot white by the shift
// (temperature, tint) makes relative to 6500/0. Nothing for non-finite input or
// degenerate cone responses.
std::optional<Xy> relative_white(double as_shot_temperature, double as_shot_tint, double temperature, double tint);

}  // namespace pm

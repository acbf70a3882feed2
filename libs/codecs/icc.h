// ICC profiles: reduced to a parametric description when they are matrix/shaper
// profiles, otherwise applied through the colour-management engine.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "codecs/colour.h"

namespace pm::codecs {

enum class IccSpace { Rgb, Grey, Cmyk, Other };
IccSpace icc_space(std::span<const uint8_t> icc);

// The profile as primaries-plus-curves, when it is one.
std::optional<ColourDescription> parametric_from_icc(std::span<const uint8_t> icc);

// The Rec.2020 description with the Rec. 709 curve that transformed samples carry.
ColourDescription transformed_description();

// Transforms float RGB (or grey in the first of three channels) in place into
// Rec.2020 primaries with the Rec. 709 curve; false when the profile is unusable.
bool icc_transform_rgb(std::span<const uint8_t> icc, std::vector<float>& rgb, bool grey);
// CMYK samples (8 or 16 bit, 0 = no ink) to float RGB in the same space.
bool icc_transform_cmyk(std::span<const uint8_t> icc, const void* cmyk, int depth, size_t pixels,
                        std::vector<float>& rgb);

}  // namespace pm::codecs

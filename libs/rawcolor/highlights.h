// Clip levels and the reconstruction of clipped highlights: channels that hit
// the sensor's ceiling are rebuilt from the unclipped channels of the same
// pixel and the colour of the nearest well-exposed surroundings.
#pragma once

#include <array>

#include "color/mat3.h"
#include "color/rgb_image.h"

namespace pm {

using ClipLevels = std::array<float, 3>;

// Per-channel clip levels for a camera-to-working matrix; (1, 1, 1) when the
// matrix is unusable (ill-conditioned, not finite, or levels outside 0.25 … 4).
ClipLevels clip_levels(const Mat3& camera_to_working);

// The channel weights of the reconstruction: multipliers within 1/16 … 16
// normalised to sum 1, else equal weights.
std::array<float, 3> highlight_weights(const std::array<float, 3>& multipliers);

// `image` is white-balanced linear camera RGB. A channel counts as clipped at
// threshold × its clip level; reconstruction ramps in from 75 % of that.
// Returns whether any pixel changed.
bool reconstruct_highlights(RgbImage& image, const std::array<float, 3>& multipliers, float threshold,
                            const ClipLevels& levels);

}  // namespace pm

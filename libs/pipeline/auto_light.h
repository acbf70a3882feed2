// Automatic light settings from the picture as it is shown: exposure puts the
// median tone near middle grey, then Highlights/Shadows and Whites/Blacks
// recover clipped ends and stretch a flat range.
#pragma once

#include "color/rgb_image.h"
#include "develop/settings.h"

namespace pm::pipeline {

// `shown`: the photo rendered with its current settings, sRGB-encoded floats.
// Returns the light section to use instead of `current` (other members kept).
develop::Light auto_light(const RgbImage& shown, const develop::Light& current);

}  // namespace pm::pipeline

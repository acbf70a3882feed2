// Auto white balance: a white estimated from the picture's near-neutral pixels.
#pragma once

#include "color/rgb_image.h"
#include "rawcolor/white_balance.h"

namespace pm {

// `picture` is in the working space, rendered at the `current` white balance.
// A picture without any usable pixel keeps `current`.
TempTint auto_white_balance(const RgbImage& picture, const WhiteBalanceSource& photo, TempTint current);

// The white balance that makes `mean` (working space, rendered at `current`)
// neutral: through the camera model for raws with one, else by Bradford
// adaptation from D65 to the current white; temperature 2000 … 50000 and tint
// −150 … 150, whole numbers. Non-finite or unusable means keep `current`.
TempTint neutral_white_balance(const Vec3& mean, const WhiteBalanceSource& photo, TempTint current);

}  // namespace pm

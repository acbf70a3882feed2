// Auto white balance: a white estimated from the picture's near-neutral pixels.
#pragma once

#include "color/rgb_image.h"
#include "rawcolor/white_balance.h"

namespace pm {

// `picture` is in the working space, rendered at the `current` white balance.
// A picture without any usable pixel keeps `current`.
TempTint auto_white_balance(const RgbImage& picture, const WhiteBalanceSource& photo, TempTint current);

}  // namespace pm

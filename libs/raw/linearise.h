// From coded sensor values to linear float samples: black subtraction and white
// scaling, and the saturation fix-up that the format decoders finish with.
#pragma once

#include <cstddef>

#include "raw/mosaic.h"
#include "raw/raw_image.h"

namespace pm {

// Active area only, (value − black) / (white − mean black); negative values kept.
RawResult<LinearMosaic> linearise(const RawImage& raw);

// Lifts a per-colour plateau of clipped values just below the declared white
// level up to it; returns how many samples were raised.
size_t fix_saturation(RawImage& raw);

}  // namespace pm

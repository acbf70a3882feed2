// Binned decoding: a reduced RGB image straight from the mosaic, for
// thumbnails, without demosaicing.
#pragma once

#include <optional>

#include "raw/mosaic.h"
#include "raw/raw_image.h"

namespace pm {

// Each output pixel averages the red, green and blue samples of its
// factor × factor block of the default crop separately, scaled to 1.0 = white
// and multiplied by `gain`. Nothing when the factor is 0 or larger than the
// crop, or the data cannot be binned (a pattern whose blocks miss a colour).
RawResult<std::optional<CameraRgb>> decode_binned(const RawImage& raw, uint32_t factor, float gain);

}  // namespace pm

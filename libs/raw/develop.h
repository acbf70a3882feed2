// From the raw record to demosaiced linear camera RGB.
#pragma once

#include "raw/mosaic.h"
#include "raw/raw_image.h"

namespace pm {

// Quality 0 and 1 demosaic the whole active area with the fast method; quality
// 2 demosaics only the default crop of a Bayer mosaic with AHD (other data:
// the whole active area with the full-quality method). Non-square pixels are
// stretched horizontally afterwards. Opcode list 3 is applied to the demosaiced
// data, except the vignette the embedded lens record carries (the optics stage
// applies that one).
RawResult<CameraRgb> develop_mosaic(const RawImage& raw, int quality);

// Linear interpolation of every row to `width` columns.
CameraRgb resample_width(const CameraRgb& in, uint32_t width);

}  // namespace pm

// Demosaicing: from the linear mosaic to linear camera RGB. Bilinear for any
// pattern, AHD for Bayer sensors at full quality, a median-guided method for
// other patterns (X-Trans) at full quality.
#pragma once

#include <cstdint>

#include "raw/mosaic.h"

namespace pm {

enum class DemosaicQuality { fast = 0, full = 2 };

CameraRgb demosaic(const LinearMosaic& m, DemosaicQuality quality);

// AHD for the rectangle only; samples around it are still read as neighbours.
// The mosaic must carry a Bayer pattern and the rectangle must lie inside it.
CameraRgb demosaic_region(const LinearMosaic& m, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Neighbour index i of a size-n axis, mirrored at the edges without repeating
// the edge pixel.
inline int64_t mirror_index(int64_t i, int64_t n) {
  if (n <= 1) return 0;
  const int64_t period = 2 * n - 2;
  i %= period;
  if (i < 0) i += period;
  return i >= n ? period - i : i;
}

CameraRgb demosaic_bilinear(const LinearMosaic& m);
CameraRgb demosaic_xtrans(const LinearMosaic& m);

}  // namespace pm

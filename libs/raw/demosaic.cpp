/*
 * Picks the demosaicing path for a linear mosaic. Data with two or more samples per pixel, or with
 * no pattern, is only expanded to RGB. Bayer patterns use AHD at full quality when the image is at
 * least 4 × 4, and bilinear otherwise. Other patterns use the X-Trans method at full quality and
 * bilinear at fast. demosaic_region skips the choice and runs AHD on a rectangle.
 */
#include "raw/demosaic.h"

#include <algorithm>

namespace pm {

// Defined in demosaic_ahd.cpp and declared here because the header does not declare it.
CameraRgb demosaic_ahd(const LinearMosaic& m, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

namespace {

// Data that is not a mosaic: copy or spread the samples to RGB.
CameraRgb expand(const LinearMosaic& m) {
  CameraRgb out{m.width, m.height, std::vector<float>(size_t(m.width) * m.height * 3)};
  const uint32_t spp = m.samples_per_pixel;
  const size_t n = size_t(m.width) * m.height;
  for (size_t i = 0; i < n; ++i) {
    float* o = &out.rgb[i * 3];
    if (spp >= 3) {
      const float* s = &m.samples[i * spp];
      o[0] = s[0], o[1] = s[1], o[2] = s[2];
    } else if (spp == 2) {
      o[0] = m.samples[i * 2];
      // Two samples per pixel: the first goes to red, the second to both green and blue.
      o[1] = o[2] = m.samples[i * 2 + 1];
    } else {
      o[0] = o[1] = o[2] = m.samples[i];
    }
  }
  return out;
}

}  // namespace

CameraRgb demosaic(const LinearMosaic& m, DemosaicQuality quality) {
  if (m.samples_per_pixel >= 2 || !m.cfa) return expand(m);
  if (is_bayer(*m.cfa)) {
    // Smaller Bayer images fall back to bilinear even at full quality.
    if (quality == DemosaicQuality::full && m.width >= 4 && m.height >= 4)
      return demosaic_ahd(m, 0, 0, m.width, m.height);
    return demosaic_bilinear(m);
  }
  return quality == DemosaicQuality::full ? demosaic_xtrans(m) : demosaic_bilinear(m);
}

CameraRgb demosaic_region(const LinearMosaic& m, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return demosaic_ahd(m, x, y, width, height);
}

}  // namespace pm

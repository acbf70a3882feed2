/*
 * Re-maps a stored picture's pixels by EXIF orientation into a new picture, copying the RGB and
 * any alpha.
 */
#include "source/working_picture.h"

#include <cstddef>

namespace pm {

WorkingPicture upright(const WorkingPicture& stored, uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const uint32_t w = stored.width, h = stored.height;
  // Orientations 5–8 transpose the picture, so width and height swap.
  const bool swaps = orientation >= 5;
  WorkingPicture out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.rgb.resize(stored.rgb.size());
  if (!stored.alpha.empty()) out.alpha.resize(stored.alpha.size());
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x, sy = y;
      // Each output pixel fetches its source pixel. Example: orientation 6 on a 4×3 stored picture
      // gives a 3×4 output, and output (0, 0) reads sx = 0, sy = 3 − 1 − 0 = 2, the stored
      // picture's bottom-left pixel.
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      // The source index uses the stored width w; the destination index uses the output width.
      const size_t from = size_t(sy) * w + sx, to = size_t(y) * out.width + x;
      for (int c = 0; c < 3; ++c) out.rgb[to * 3 + c] = stored.rgb[from * 3 + c];
      if (!out.alpha.empty()) out.alpha[to] = stored.alpha[from];
    }
  }
  return out;
}

}  // namespace pm

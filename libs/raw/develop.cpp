/*
 * Turns a raw record into demosaiced linear camera RGB. The record is linearised, then demosaiced
 * either over the default crop or over the whole mosaic, depending on quality and pattern, with
 * opcode list 3 applied to the result. Non-square pixels are then stretched through
 * resample_width, which widens every row and leaves the height alone.
 */
#include "raw/develop.h"

#include <algorithm>
#include <cmath>

#include "base/parallel_for.h"
#include "raw/demosaic.h"
#include "raw/embedded_lens.h"
#include "raw/linearise.h"
#include "raw/opcode.h"

namespace pm {

// Each output column maps to the source position (x + 0.5) × step − 0.5, clamped, and blends the
// two nearest columns. Example with 4 columns resampled to 8: output column 3 maps to 1.25, which
// is 0.75 of column 1 plus 0.25 of column 2.
CameraRgb resample_width(const CameraRgb& in, uint32_t width) {
  CameraRgb out{width, in.height, std::vector<float>(size_t(width) * in.height * 3)};
  const double step = double(in.width) / width;
  parallel_for(in.height, 16, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        double src = std::clamp((x + 0.5) * step - 0.5, 0.0, double(in.width - 1));
        uint32_t a = uint32_t(src), b = std::min(a + 1, in.width - 1);
        float t = float(src - a);
        for (int c = 0; c < 3; ++c)
          out.rgb[(y * width + x) * 3 + c] =
              in.rgb[(y * in.width + a) * 3 + c] * (1 - t) + in.rgb[(y * in.width + b) * 3 + c] * t;
      }
  });
  return out;
}

RawResult<CameraRgb> develop_mosaic(const RawImage& raw, int quality) {
  auto lin = linearise(raw);
  if (!lin) return lin.error();
  const LinearMosaic& m = *lin;
  CameraRgb rgb;
  const OpcodeList list3 = decoder_opcodes3(raw);
  // The region path is taken only when the sample count matches the declared geometry.
  const bool count_ok = m.samples.size() == size_t(m.width) * m.height * m.samples_per_pixel;
  if (quality >= 2 && m.samples_per_pixel == 1 && m.cfa && is_bayer(*m.cfa) && m.width >= 4 && m.height >= 4 &&
      count_ok) {
    RawRect c = raw.default_crop;
    // A missing crop, or one reaching past the mosaic, falls back to the whole mosaic.
    if (c.width == 0 || c.height == 0 || uint64_t(c.x) + c.width > m.width || uint64_t(c.y) + c.height > m.height)
      c = {0, 0, m.width, m.height};
    if (list3.empty()) {
      rgb = demosaic_region(m, c.x, c.y, c.width, c.height);
    } else {
      // Opcode list 3 addresses the whole active area: apply it there, then crop.
      CameraRgb all = demosaic(m, DemosaicQuality::full);
      apply_opcodes(list3, all.rgb, all.width, all.height, 3, std::nullopt, 1.0f);
      rgb = {c.width, c.height, std::vector<float>(size_t(c.width) * c.height * 3)};
      // Copies the crop's rows out of the fully demosaiced image.
      for (uint32_t y = 0; y < c.height; ++y)
        std::copy_n(&all.rgb[((size_t(c.y) + y) * all.width + c.x) * 3], size_t(c.width) * 3, &rgb.rgb[size_t(y) * c.width * 3]);
    }
  } else {
    rgb = demosaic(m, quality >= 2 ? DemosaicQuality::full : DemosaicQuality::fast);
    apply_opcodes(list3, rgb.rgb, rgb.width, rgb.height, 3, std::nullopt, 1.0f);
  }
  // Aspects within 1% of square are left alone. The new width is rounded and clamped to
  // 1..1048576.
  if (std::fabs(raw.pixel_aspect - 1.0) >= 0.01) {
    const double aspect = std::clamp(raw.pixel_aspect, kMinPixelAspect, kMaxPixelAspect);
    const double w = std::round(aspect * rgb.width);
    rgb = resample_width(rgb, uint32_t(std::clamp(w, 1.0, 1048576.0)));
  }
  return rgb;
}

}  // namespace pm

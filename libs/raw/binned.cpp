/*
 * Builds a reduced RGB image by averaging mosaic samples over factor × factor blocks, each colour
 * separately, with no demosaicing. decode_binned checks the raw and rejects patterns whose blocks
 * could miss a colour. It then settles on the default crop or the whole active area. Samples come
 * either from the full linearisation, when opcode lists are present, or from raw values with one
 * averaged black level and the first white level. Output rows are split across parallel workers.
 */
#include "raw/binned.h"

#include <cmath>

#include "base/parallel_for.h"
#include "raw/linearise.h"

namespace pm {

namespace {

// Every factor × factor block of the pattern, at any phase, holds all three colours.
bool blocks_hold_every_colour(const CfaPattern& p, uint32_t factor) {
  // Every starting phase within one period of the pattern is tried, so the test holds wherever the
  // crop places the blocks.
  for (uint32_t py = 0; py < p.rows; ++py)
    for (uint32_t px = 0; px < p.columns; ++px) {
      bool seen[3] = {false, false, false};
      for (uint32_t y = 0; y < factor; ++y)
        for (uint32_t x = 0; x < factor; ++x) seen[p.at(px + x, py + y)] = true;
      if (!seen[0] || !seen[1] || !seen[2]) return false;
    }
  return true;
}

}  // namespace

RawResult<std::optional<CameraRgb>> decode_binned(const RawImage& raw, uint32_t factor, float gain) {
  if (auto st = check_raw(raw, true); !st) return st.error();
  const uint32_t spp = raw.samples_per_pixel;
  // A pattern with several samples per pixel, or one failing the block test, yields an empty
  // optional rather than an error.
  if (raw.cfa && (spp != 1 || !blocks_hold_every_colour(*raw.cfa, factor))) return std::optional<CameraRgb>{};
  RawRect crop = raw.default_crop;
  // An empty crop, or one reaching outside the active area, falls back to the whole active area;
  // the 64-bit sums keep x + width from wrapping.
  if (crop.width == 0 || crop.height == 0 || uint64_t(crop.x) + crop.width > raw.active_area.width ||
      uint64_t(crop.y) + crop.height > raw.active_area.height)
    crop = {0, 0, raw.active_area.width, raw.active_area.height};
  // A zero factor would divide by zero below, and one larger than the crop would give an empty
  // image.
  if (factor == 0 || factor > crop.width || factor > crop.height) return std::optional<CameraRgb>{};

  // Samples in linear units: the full linearisation when opcode lists change
  // the data, otherwise one black and one white level applied per block.
  std::optional<LinearMosaic> lin;
  // Raw samples are addressed in the full buffer, so the active-area offset is added and the
  // stride is the raw width; the linearised mosaic is indexed from the active area with its own
  // width.
  uint32_t x0 = raw.active_area.x + crop.x, y0 = raw.active_area.y + crop.y, stride = raw.width;
  float black = 0, scale = 1;
  if (!raw.opcodes1.empty() || !raw.opcodes2.empty()) {
    auto l = linearise(raw);
    if (!l) return l.error();
    lin = std::move(l.value());
    x0 = crop.x, y0 = crop.y, stride = lin->width;
  } else {
    double sum = 0;
    for (float b : raw.black.values) sum += b;
    // The black levels are averaged, e.g. 512, 512, 516, 516 give 514; with white 16383 the scale
    // is 1 / 15869.
    black = raw.black.values.empty() ? 0.0f : float(sum / double(raw.black.values.size()));
    float white = raw.white.empty() ? 65535.0f : raw.white[0];
    // A white level not above black leaves scale 1 instead of dividing by zero or a negative
    // range.
    scale = white - black > 0 ? 1.0f / (white - black) : 1.0f;
    if (!std::isfinite(black)) black = 0;
  }
  auto sample = [&](uint32_t x, uint32_t y, uint32_t s) {
    size_t i = (size_t(y) * stride + x) * spp + s;
    return lin ? lin->samples[i] : (raw.sample(i) - black) * scale;
  };

  CameraRgb out{crop.width / factor, crop.height / factor, {}};
  out.rgb.assign(size_t(out.width) * out.height * 3, 0.0f);
  parallel_for(out.height, 8, [&](size_t b0, size_t b1) {
    for (size_t by = b0; by < b1; ++by)
      for (uint32_t bx = 0; bx < out.width; ++bx) {
        double sum[3] = {0, 0, 0};
        uint32_t count[3] = {0, 0, 0};
        for (uint32_t dy = 0; dy < factor; ++dy)
          for (uint32_t dx = 0; dx < factor; ++dx) {
            uint32_t x = x0 + uint32_t(bx) * factor + dx, y = y0 + uint32_t(by) * factor + dy;
            if (raw.cfa) {
              // The pattern is anchored at the sensor origin.
              uint32_t sx = lin ? x + raw.active_area.x : x, sy = lin ? y + raw.active_area.y : y;
              uint8_t c = raw.cfa->at(sx, sy);
              sum[c] += sample(x, y, 0);
              ++count[c];
            } else {
              for (uint32_t c = 0; c < 3; ++c) {
                // Without a pattern, three or more samples fill the channels one by one, while one
                // or two samples repeat the first in all three.
                sum[c] += sample(x, y, spp >= 3 ? c : 0);
                ++count[c];
              }
            }
          }
        float* o = &out.rgb[(by * out.width + bx) * 3];
        // A colour with no samples in its block is written as 0.
        for (int c = 0; c < 3; ++c) o[c] = count[c] ? float(sum[c] / count[c]) * gain : 0.0f;
      }
  });
  return std::optional<CameraRgb>{std::move(out)};
}

}  // namespace pm

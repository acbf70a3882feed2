// The per-pixel chain: from a geometry-corrected working-space pixel to the
// stored output pixel, parallel over rows.
#pragma once

#include <array>
#include <vector>

#include "color/rgb_image.h"
#include "pipeline/geometry.h"
#include "pipeline/plane.h"
#include "pipeline/render_params.h"

namespace pm::pipeline {

// Indices into a mask's local record of 21 numbers: the seventeen summed per
// pixel, then the colour overlay's flag, cos h, sin h and saturation.
namespace local {
enum : size_t {
  exposure, temp, tint, contrast, highlights, shadows, whites, blacks, texture, clarity, dehaze, hue, saturation,
  sharpness, noise, moire, defringe, summed, color_flag = summed, color_cos, color_sin, color_sat, size
};
}
using LocalRecord = std::array<float, local::size>;

// One visible mask as the chain reads it.
struct LocalMask {
  LocalRecord record{};
  const Plane* weights = nullptr;
};

// The planes the chain reads; those not needed by the parameters may be null.
struct ChainPlanes {
  const Plane* l0 = nullptr;
  const Plane* tone_base = nullptr;
  const Plane* clarity_base = nullptr;
  const Plane* texture_base = nullptr;
  const Plane* haze = nullptr;
  std::array<const Plane*, 3> chroma{};  // blurred chromaticity c / Y per channel
  std::vector<LocalMask> masks;
};

RenderedImage run_chain(const RenderParams& p, const RgbImage& image, const ChainPlanes& planes,
                        const FrameMap& frame);

}  // namespace pm::pipeline

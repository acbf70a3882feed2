// The per-pixel chain: from a geometry-corrected working-space pixel to the
// stored output pixel, parallel over rows.
#pragma once

#include "color/rgb_image.h"
#include "pipeline/geometry.h"
#include "pipeline/plane.h"
#include "pipeline/render_params.h"

namespace pm::pipeline {

// The planes the chain reads; those not needed by the parameters may be null.
struct ChainPlanes {
  const Plane* l0 = nullptr;
  const Plane* tone_base = nullptr;
  const Plane* clarity_base = nullptr;
  const Plane* texture_base = nullptr;
  const Plane* haze = nullptr;
};

RenderedImage run_chain(const RenderParams& p, const RgbImage& image, const ChainPlanes& planes,
                        const FrameMap& frame);

}  // namespace pm::pipeline

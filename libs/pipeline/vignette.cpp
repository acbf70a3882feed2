/*
 * Turns the vignette settings into a shape over the crop and applies it per pixel. vignette_params
 * maps the percentage sliders once per crop into superellipse scales, exponent, inner radius and
 * feather width. vignette_weight then gives a smoothstep falloff of the superellipse distance at a
 * normalised position. apply_vignette uses that weight either to lift a colour towards white or to
 * scale it down, sparing bright pixels in highlight-priority style.
 */
#include "pipeline/vignette.h"

#include <algorithm>
#include <cmath>

#include "base/smoothstep.h"
#include "color/cie.h"

namespace pm::pipeline {

VignetteParams vignette_params(const develop::Vignette& v, double aspect) {
  VignetteParams p;
  p.active = v.amount != 0;
  p.amount = float(v.amount / 100);
  p.highlights = float(v.highlights / 100);
  p.style = v.style;
  const double roundness = v.roundness / 100;
  // Roundness −1 … 1 maps to rho 0 … 1; e.g. roundness 0 gives rho 0.5, so aspect 2 yields sx 1.5
  // and sy 0.75.
  const double rho = std::clamp((roundness + 1) / 2, 0.0, 1.0);
  p.sx = (aspect - 1) * rho + 1;
  p.sy = rho * (1 / aspect - 1) + 1;
  p.m = std::max(p.sx, p.sy);
  // Negative roundness raises the exponent towards a squarer shape, e.g. roundness −1 gives n = 8.
  p.n = roundness >= 0 ? 2 : 2 - 6 * roundness;
  p.inner = 0.15 + 0.95 * v.midpoint / 100;
  p.feather = 0.05 + 1.1 * v.feather / 100;
  return p;
}

float vignette_weight(const VignetteParams& p, double x, double y) {
  const double ax = std::abs((2 * x - 1) * std::max(p.sx, 1.0) / p.m);
  const double ay = std::abs((2 * y - 1) * std::max(p.sy, 1.0) / p.m);
  const double d = p.n == 2 ? std::sqrt(ax * ax + ay * ay)
                            : std::pow(std::pow(ax, p.n) + std::pow(ay, p.n), 1 / p.n);
  return float(smoothstep((d - p.inner) / p.feather));
}

void apply_vignette(const VignetteParams& p, float v, float* c, bool hdr) {
  if (v <= 0) return;
  // A positive amount lightens each channel by its room below 1; in HDR renders a channel already
  // above 1 gets zero room rather than being pulled down.
  if (p.amount >= 0) {
    for (int i = 0; i < 3; ++i) {
      float room = 1 - c[i];
      if (hdr) room = std::max(room, 0.0f);
      c[i] += 0.85f * v * p.amount * room;
    }
    return;
  }
  float k = 1 + v * p.amount;
  if (p.style == develop::VignetteStyle::highlightPriority) {
    const double y = std::clamp(working_luminance(c[0], c[1], c[2]), 0.0, 1.0);
    // Highlight priority moves k back towards 1 by a fraction that rises with luminance above 0.4,
    // scaled by the highlights setting.
    k += float(smoothstep((y - 0.4) / 0.6)) * (1 - k) * p.highlights;
  }
  for (int i = 0; i < 3; ++i) c[i] *= k;
}

}  // namespace pm::pipeline

#include "pipeline/pixel_chain.h"

#include <algorithm>
#include <cmath>

#include "base/parallel_for.h"
#include "base/smoothstep.h"
#include "color/cie.h"
#include "color/srgb_transfer.h"
#include "pipeline/gamut.h"
#include "pipeline/soft_proof.h"
#include "pipeline/srgb.h"
#include "pipeline/store.h"

namespace pm::pipeline {
namespace {

// Dehaze with D = the global amount; `haze` the smoothed dark channel.
void dehaze(const RenderParams& p, float haze, float* c) {
  const float w = p.white_reference, lit = w * p.gain;
  const float t = std::clamp(std::min(haze / w, std::min({c[0], c[1], c[2]}) / lit), 0.0f, 1.0f);
  if (p.dehaze < 0) {
    const float a = 0.9f * lit;
    const float k = 0.7f * std::min(-p.dehaze, 1.0f) * (0.65f * t + 0.35f);
    for (int i = 0; i < 3; ++i) c[i] += (a - c[i]) * k;
  } else {
    const float tau = std::max(1 - 0.95f * std::min(p.dehaze, 1.0f) * t, 0.12f);
    for (int i = 0; i < 3; ++i) c[i] = std::max((c[i] - lit * (1 - tau)) / tau, 0.0f);
  }
}

// Local tone gain in stops from the smoothed bases. Lb' is the tone base moved
// by what has happened to this pixel so far.
float tone_gain(const RenderParams& p, const ChainPlanes& planes, size_t i, float lp, float l0) {
  float g = 0;
  const Plane* base = planes.tone_base ? planes.tone_base : planes.clarity_base;
  const float lb = base ? base->values[i] + (lp - l0) : lp;
  if (planes.tone_base) {
    const float u = 1 - smoothstep((lb + 4.8f) / 5.1f);
    g += 1.7f * p.highlights * smoothstep((lb + 1) / 3.8f) + 1.7f * p.shadows * u * std::sqrt(u);
  }
  if (planes.clarity_base) {
    const float d = std::clamp(l0 - planes.clarity_base->values[i], -2.5f, 2.5f);
    g += 0.85f * p.clarity * d * (0.35f + 0.65f * std::exp(-(lb / 3.2f) * (lb / 3.2f)));
  }
  if (planes.texture_base) {
    const float d = l0 - planes.texture_base->values[i];
    const float ad = std::abs(d);
    if (p.texture != 0)
      g += 1.1f * p.texture * std::clamp(d, -1.0f, 1.0f) * (1 - 0.6f * smoothstep((ad - 0.4f) / 1.2f));
    if (p.sharpen != 0) {
      const float m = p.masking == 0 ? 1.0f : smoothstep((ad - 0.25f * p.masking) / 0.15f);
      g += 1.3f * p.sharpen * std::clamp(d, -0.8f, 0.8f) * m;
    }
  }
  return g;
}

void scale_to_luminance(float* c, float y_before) {
  const float y = working_luminance(c);
  if (y > 1e-9f) {
    const float k = y_before / y;
    for (int i = 0; i < 3; ++i) c[i] *= k;
  }
}

// Chroma of encoded values relative to their Rec.709 luminance.
inline float encoded_chroma(const float* e, float y709) {
  return (std::max({e[0], e[1], e[2]}) - std::min({e[0], e[1], e[2]})) / std::max(y709, 1e-4f);
}
inline float y709(const float* e) { return 0.2126f * e[0] + 0.7152f * e[1] + 0.0722f * e[2]; }

void point_curves(const RenderParams& p, float* e) {
  const float before_y = y709(e);
  const float before = encoded_chroma(e, before_y);
  apply_curves(p.colour.curves, e, p.hdr);
  if (p.refine >= 1) return;
  const float after_y = y709(e);
  const float after = encoded_chroma(e, after_y);
  if (before > 1e-6f && after > 1e-6f) {
    const float k = std::clamp(std::pow(before / after, 1 - p.refine), 0.0f, 4.0f);
    for (int i = 0; i < 3; ++i) e[i] = after_y + (e[i] - after_y) * k;
  }
}

inline void mul3(const float* m, const float* v, float* out) {
  out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
  out[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
  out[2] = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
}

enum class Warning { none, destination, display };

// Gamut mapping to the output; with a soft proof, through the proof space
// first. Returns the gamut warning the pixel raises.
Warning to_output(const RenderParams& p, const float* c, float* o) {
  Warning warning = Warning::none;
  if (!p.proof) {
    mul3(p.from_working, c, o);
    gamut_map(o, p.out_luminance, p.peak);
    return warning;
  }
  if (const auto* table = std::get_if<ProofTable>(&p.proof->transform)) {
    const float encoded[3] = {srgb_encode_table(c[0]), srgb_encode_table(c[1]), srgb_encode_table(c[2])};
    float proofed[3], weight = 0;
    proof_lookup(*table, encoded, proofed, weight);
    if (weight > 0.02f && p.proof->destination_warning) warning = Warning::destination;
    mul3(p.from_working, proofed, o);
  } else {
    float q[3];
    mul3(p.proof_to, c, q);
    const float unmapped[3] = {q[0], q[1], q[2]};
    const float factor = gamut_map(q, p.proof_luminance, p.peak);
    if (factor < 0.995f && p.proof->destination_warning && out_of_gamut_colour(unmapped))
      warning = Warning::destination;
    mul3(p.proof_from, q, o);
  }
  const float before[3] = {o[0], o[1], o[2]};
  const float factor = gamut_map(o, p.out_luminance, p.peak);
  if (warning == Warning::none && p.proof->display_warning && factor < 0.995f && out_of_gamut_colour(before))
    warning = Warning::display;
  return warning;
}

inline float encode(float x, bool hdr) {
  if (hdr && x > 1) return pm::srgb_encode(x);
  return srgb_encode_table(x);
}

}  // namespace

RenderedImage run_chain(const RenderParams& p, const RgbImage& image, const ChainPlanes& planes,
                        const FrameMap& frame) {
  OutputStore store(p.format, p.space, p.peak, frame.width, frame.height);
  const bool local = p.needs_tone_base() || p.needs_clarity_base() || p.needs_texture_base();
  const float* cal = p.calibration;
  const double cw = frame.crop_width, ch = frame.crop_height;

  parallel_for(frame.height, 4, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      for (size_t x = 0; x < frame.width; ++x) {
        const size_t i = j * frame.width + x;
        float c[3] = {image.pixels[i * 3], image.pixels[i * 3 + 1], image.pixels[i * 3 + 2]};
        const float l0 = planes.l0->values[i];
        if (p.gain != 1)
          for (float& v : c) v *= p.gain;
        float lp;
        if (p.dehaze != 0) {
          dehaze(p, planes.haze->values[i], c);
          lp = std::log2(std::max(working_luminance(c), 1e-7f) / 0.18f);
        } else {
          lp = l0 + p.exposure;
        }
        // The tone curve reads the luminance after the local gain, so that
        // Highlights, Shadows, Clarity, Texture and Sharpening show.
        if (local) {
          const float g = tone_gain(p, planes, i, lp, l0);
          if (g != 0) {
            const float k = std::exp2(g);
            for (float& v : c) v *= k;
            lp += g;
          }
        }
        if (p.colour.calibration) {
          const float r = cal[0] * c[0] + cal[1] * c[1] + cal[2] * c[2];
          const float gg = cal[3] * c[0] + cal[4] * c[1] + cal[5] * c[2];
          const float b = cal[6] * c[0] + cal[7] * c[1] + cal[8] * c[2];
          c[0] = std::isnan(r) ? 0 : std::max(r, 0.0f);
          c[1] = std::isnan(gg) ? 0 : std::max(gg, 0.0f);
          c[2] = std::isnan(b) ? 0 : std::max(b, 0.0f);
        }
        if (p.shadows_tint != 0) {
          const float before = working_luminance(c);
          const float t = std::clamp((lp + 5) / 4.5f, 0.0f, 1.0f);
          c[1] *= std::max(1 - 0.3f * p.shadows_tint * (1 - smoothstep(t)), 0.0f);
          scale_to_luminance(c, before);
        }
        // Tone mapping.
        const float y = working_luminance(c);
        const float yt = tone_lookup(p.lut, lp, y);
        if (y > 1e-9f) {
          const float k = yt / y;
          for (float& v : c) v *= k;
        } else {
          c[0] = c[1] = c[2] = 0;
        }
        if (p.saturation_table) {
          const float f = std::clamp(yt, 0.0f, 1.0f) * 7;
          const int k = std::min(int(f), 6);
          const float s = p.saturation[size_t(k)] + (p.saturation[size_t(k) + 1] - p.saturation[size_t(k)]) * (f - float(k));
          for (float& v : c) v = yt + (v - yt) * s;
        }
        // Highlight roll-off: colours brighter than the peak go neutral.
        const float m = std::max({c[0], c[1], c[2]});
        if (m > p.peak) {
          const float f = std::clamp((m - p.peak) / std::max(m - yt, 1e-6f), 0.0f, 1.0f);
          for (float& v : c) v += (yt - v) * f;
        }
        if (p.colour.stage_active) {
          const Rgb out = apply_colour_stage(p.colour.stage, Rgb{c[0], c[1], c[2]});
          c[0] = out[0], c[1] = out[1], c[2] = out[2];
        }
        if (p.vignette.active) {
          const float v = vignette_weight(p.vignette, (frame.x0 + x + 0.5) / cw, (frame.y0 + j + 0.5) / ch);
          apply_vignette(p.vignette, v, c, p.hdr);
        }
        // Gamut mapping to the output, then the display-domain steps on sRGB-encoded values.
        float o[3];
        const Warning warning = to_output(p, c, o);
        float e[3] = {encode(o[0], p.hdr), encode(o[1], p.hdr), encode(o[2], p.hdr)};
        if (p.colour.curves_active) point_curves(p, e);
        if (p.grain.active) {
          const double fx = frame.frame_origin[0] + (x + 0.5) * frame.frame_dx[0] + (j + 0.5) * frame.frame_dy[0];
          const double fy = frame.frame_origin[1] + (x + 0.5) * frame.frame_dx[1] + (j + 0.5) * frame.frame_dy[1];
          const float add = grain_at(p.grain, fx, fy, y709(e));
          for (float& v : e) v += add;
        }
        if (warning == Warning::destination) e[0] = 1, e[1] = 0, e[2] = 0;
        else if (warning == Warning::display) e[0] = 0, e[1] = 0.25f, e[2] = 1;
        store.put(i, e);
      }
    }
  });
  return std::move(store).finish();
}

}  // namespace pm::pipeline

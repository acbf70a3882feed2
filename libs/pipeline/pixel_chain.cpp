#include "pipeline/pixel_chain.h"

#include <algorithm>
#include <cmath>

#include "base/parallel_for.h"
#include "base/smoothstep.h"
#include "color/cie.h"
#include "color/srgb_transfer.h"
#include "pipeline/gamut.h"
#include "pipeline/oklab.h"
#include "pipeline/soft_proof.h"
#include "pipeline/srgb.h"
#include "pipeline/store.h"

namespace pm::pipeline {
namespace {

// Dehaze with D = the global amount plus the masks'; `haze` the smoothed dark channel.
void dehaze(const RenderParams& p, float amount, float haze, float* c) {
  const float w = p.white_reference, lit = w * p.gain;
  const float t = std::clamp(std::min(haze / w, std::min({c[0], c[1], c[2]}) / lit), 0.0f, 1.0f);
  if (amount < 0) {
    const float a = 0.9f * lit;
    const float k = 0.7f * std::min(-amount, 1.0f) * (0.65f * t + 0.35f);
    for (int i = 0; i < 3; ++i) c[i] += (a - c[i]) * k;
  } else {
    const float tau = std::max(1 - 0.95f * std::min(amount, 1.0f) * t, 0.12f);
    for (int i = 0; i < 3; ++i) c[i] = std::max((c[i] - lit * (1 - tau)) / tau, 0.0f);
  }
}

void scale_to_luminance(float* c, float y_before) {
  const float y = working_luminance(c);
  if (y > 1e-9f) {
    const float k = y_before / y;
    for (int i = 0; i < 3; ++i) c[i] *= k;
  }
}

// Local tone gain in stops from the smoothed bases, global sliders plus the
// masks' totals `lt`. Lb' is the tone base moved by what has happened to this
// pixel so far.
float tone_gain(const RenderParams& p, const ChainPlanes& planes, size_t i, float lp, float l0, const float* lt) {
  float g = 0;
  const Plane* base = planes.tone_base ? planes.tone_base : planes.clarity_base;
  const float lb = base ? base->values[i] + (lp - l0) : lp;
  if (planes.tone_base) {
    const float u = 1 - smoothstep((lb + 4.8f) / 5.1f);
    g += 1.7f * (p.highlights + lt[local::highlights]) * smoothstep((lb + 1) / 3.8f) +
         1.7f * (p.shadows + lt[local::shadows]) * u * std::sqrt(u);
  }
  g += 0.8f * lt[local::whites] * smoothstep((lp - 0.5f) / 2.5f) +
       0.8f * lt[local::blacks] * (1 - smoothstep((lp + 6) / 4.5f)) +
       0.14f * lt[local::contrast] * std::clamp(lp, -6.0f, 4.0f);
  if (planes.clarity_base) {
    const float d = std::clamp(l0 - planes.clarity_base->values[i], -2.5f, 2.5f);
    g += 0.85f * (p.clarity + lt[local::clarity]) * d * (0.35f + 0.65f * std::exp(-(lb / 3.2f) * (lb / 3.2f)));
  }
  if (planes.texture_base) {
    const float d = l0 - planes.texture_base->values[i];
    const float ad = std::abs(d);
    const float x = p.texture + lt[local::texture];
    if (x != 0) g += 1.1f * x * std::clamp(d, -1.0f, 1.0f) * (1 - 0.6f * smoothstep((ad - 0.4f) / 1.2f));
    const float k = p.sharpen + 0.6f * lt[local::sharpness];
    if (k != 0) {
      const float m = p.masking == 0 ? 1.0f : smoothstep((ad - 0.25f * p.masking) / 0.15f);
      g += 1.3f * k * std::clamp(d, -0.8f, 0.8f) * m;
    }
    const float n = lt[local::noise];
    if (n != 0) g += -0.9f * std::clamp(n, -1.0f, 1.0f) * d * (1 - smoothstep((ad - 0.1f) / 0.4f));
  }
  return g;
}

// Steps 3 to 7 of the chain that only masks drive: moiré and noise towards
// the blurred chromaticity, defringe, then (after dehaze, by the caller) local
// exposure and temperature/tint.
void local_chroma(const ChainPlanes& planes, size_t i, float l0, const float* lt, float* c) {
  const float m = std::clamp(lt[local::moire] + 0.5f * std::max(lt[local::noise], 0.0f), -1.0f, 1.0f);
  const float y = working_luminance(c);
  if (y <= 1e-9f) return;
  if (m != 0 && planes.chroma[0])
    for (int k = 0; k < 3; ++k) {
      const float ch = c[k] / y;
      c[k] = std::max(ch + (planes.chroma[size_t(k)]->values[i] - ch) * m, 0.0f) * y;
    }
  const float df = std::clamp(lt[local::defringe], 0.0f, 1.0f);
  if (df > 0 && planes.texture_base) {
    const float a = smoothstep(((c[1] - std::max(c[0], c[2])) / y - 0.02f) / 0.18f);
    const float b = smoothstep(((std::min(c[0], c[2]) - c[1]) / y - 0.02f) / 0.18f);
    const float e = smoothstep((std::abs(l0 - planes.texture_base->values[i]) - 0.04f) / 0.26f);
    const float w = df * std::max(a, b) * e;
    for (int k = 0; k < 3; ++k) c[k] += (y - c[k]) * w;
  }
}

void local_light(const float* lt, float* c) {
  if (lt[local::exposure] != 0) {
    const float k = std::exp2(lt[local::exposure]);
    for (int j = 0; j < 3; ++j) c[j] *= k;
  }
  const float t = lt[local::temp], n = lt[local::tint];
  if (t != 0 || n != 0) {
    const float before = working_luminance(c);
    c[0] *= 1 + 0.3f * t;
    c[2] *= std::max(1 - 0.3f * t, 0.0f);
    c[1] *= std::max(1 - 0.22f * n, 0.0f);
    scale_to_luminance(c, before);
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
  const bool masks = !planes.masks.empty();
  const bool local = p.needs_tone_base() || p.needs_clarity_base() || p.needs_texture_base() || masks;
  const float* cal = p.calibration;
  const double cw = frame.crop_width, ch = frame.crop_height;

  parallel_for(frame.height, 4, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      for (size_t x = 0; x < frame.width; ++x) {
        const size_t i = j * frame.width + x;
        float c[3] = {image.pixels[i * 3], image.pixels[i * 3 + 1], image.pixels[i * 3 + 2]};
        const float l0 = planes.l0->values[i];
        // The masks' totals at this pixel; the last mask with a colour overlay wins.
        float lt[local::summed] = {};
        const LocalRecord* overlay = nullptr;
        float overlay_w = 0;
        for (const LocalMask& m : planes.masks) {
          const float w = m.weights->values[i];
          if (!(w > 0)) continue;
          for (size_t k = 0; k < local::summed; ++k) lt[k] += w * m.record[k];
          if (m.record[local::color_flag] != 0) overlay = &m.record, overlay_w = w;
        }
        if (p.gain != 1)
          for (float& v : c) v *= p.gain;
        if (masks) local_chroma(planes, i, l0, lt, c);
        const float haze = p.dehaze + lt[local::dehaze];
        if (haze != 0) dehaze(p, haze, planes.haze->values[i], c);
        if (masks) local_light(lt, c);
        float lp;
        if (haze != 0 || lt[local::exposure] != 0) {
          lp = std::log2(std::max(working_luminance(c), 1e-7f) / 0.18f);
        } else {
          lp = l0 + p.exposure;
        }
        // The tone curve reads the luminance after the local gain, so that
        // Highlights, Shadows, Clarity, Texture and Sharpening show.
        if (local) {
          const float g = tone_gain(p, planes, i, lp, l0, lt);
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
        if (p.colour.stage_active || lt[local::saturation] != 0 || lt[local::hue] != 0) {
          const Rgb out =
              apply_colour_stage(p.colour.stage, Rgb{c[0], c[1], c[2]}, lt[local::saturation], lt[local::hue]);
          c[0] = out[0], c[1] = out[1], c[2] = out[2];
        }
        if (overlay) {
          Lab lab = oklab_from_working(Rgb{c[0], c[1], c[2]});
          const float k = overlay_w * (*overlay)[local::color_sat] * 0.08f;
          lab[1] += k * (*overlay)[local::color_cos];
          lab[2] += k * (*overlay)[local::color_sin];
          const Rgb out = working_from_oklab(lab);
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

/*
 * Turns the develop settings, the source descriptor and the render request into the flat
 * RenderParams the per-pixel chain reads. With HDR editing on, render_peak sets the render's peak
 * first, and that peak decides whether the SDR sliders fold into Light and Clarity through
 * sdr_light and sdr_clarity. render_params also builds the tone LUT, copies the colour,
 * output-space and proof matrices into float arrays, and fails only when linking the colour tools
 * fails.
 */
#include "pipeline/render_params.h"

#include <algorithm>
#include <cmath>

#include "pipeline/geometry.h"
#include "pipeline/soft_proof.h"

namespace pm::pipeline {

// The headroom test also rejects NaN. With HDR on, the peak is the headroom capped at 2 to the HDR
// max_ev, which is itself held to 0 … 5 stops, so the peak never exceeds 32; for example, headroom
// 4 with max_ev 1 gives 2.
double render_peak(const develop::DevelopSettings& s, const RenderRequest& request) {
  if (!s.hdr.enabled || !(request.headroom > 1)) return 1;
  return std::clamp(request.headroom, 1.0, std::exp2(std::clamp(s.hdr.max_ev, 0.0, 5.0)));
}

// Blacks and every other Light field pass through unchanged; only exposure, contrast, highlights,
// shadows and whites take their SDR offsets.
develop::Light sdr_light(const develop::DevelopSettings& s, bool hdr_render) {
  develop::Light l = s.light;
  if (!s.hdr.enabled || hdr_render) return l;
  const develop::Hdr& h = s.hdr;
  auto add = [](double v, double d) { return std::clamp(v + d, -100.0, 100.0); };
  // Exposure has its own range of ±5 stops, while the other sliders use ±100; Brightness 50 adds
  // half a stop.
  l.exposure = std::clamp(l.exposure + h.sdr_brightness / 100, -5.0, 5.0);
  l.contrast = add(l.contrast, h.sdr_contrast);
  l.highlights = add(l.highlights, h.sdr_highlights);
  l.shadows = add(l.shadows, h.sdr_shadows);
  l.whites = add(l.whites, h.sdr_whites);
  return l;
}

double sdr_clarity(const develop::DevelopSettings& s, bool hdr_render) {
  if (!s.hdr.enabled || hdr_render) return s.effects.clarity;
  return std::clamp(s.effects.clarity + s.hdr.sdr_clarity, -100.0, 100.0);
}

Result<RenderParams> render_params(const develop::DevelopSettings& s, const SourceDescriptor& source,
                                   const RenderRequest& request, const FrameMap& frame) {
  RenderParams p;
  auto colour = link_colour_tools(s);
  if (!colour) return colour.error();
  p.colour = std::move(colour.value());
  p.peak = float(render_peak(s, request));
  // A floatHdr request counts as HDR even at peak 1, so it takes the HDR sliders without SDR
  // offsets.
  p.hdr = p.peak > 1 || request.format == PixelFormat::floatHdr;
  const develop::Light light = sdr_light(s, p.hdr);
  p.exposure = float(light.exposure);
  // Gain is the linear factor of the exposure in stops: exposure 1 gives 2 and exposure −1 gives
  // 0.5.
  p.gain = std::exp2(p.exposure);
  p.highlights = float(light.highlights / 100);
  p.shadows = float(light.shadows / 100);
  p.clarity = float(sdr_clarity(s, p.hdr) / 100);
  p.texture = float(s.effects.texture / 100);
  p.dehaze = float(s.effects.dehaze / 100);
  p.sharpen = float(s.detail.sharpen_amount / 150);
  p.masking = float(s.detail.sharpen_masking / 100);
  p.shadows_tint = float(s.calibration.shadows_tint / 100);
  // A white reference that is zero, negative, NaN or infinite falls back to 1.
  p.white_reference = source.white_reference > 0 && std::isfinite(source.white_reference)
                          ? float(source.white_reference)
                          : 1.0f;

  ToneLutInput tone;
  tone.contrast = light.contrast;
  tone.whites = light.whites;
  tone.blacks = light.blacks;
  tone.peak = p.peak;
  tone.scene_referred = source.scene_referred;
  tone.camera_curve = source.camera_curve ? &*source.camera_curve : nullptr;
  p.lut = tone_lut(tone);
  // The saturation-by-luminance table is used only for scene-referred sources whose camera curve
  // has points; otherwise saturation stays zero and saturation_table stays false.
  if (source.scene_referred && source.camera_curve && !source.camera_curve->points.empty()) {
    p.saturation_table = true;
    for (size_t i = 0; i < 8; ++i) p.saturation[i] = float(source.camera_curve->saturation[i]);
  }

  // The vignette's shape follows the crop's aspect ratio, and the grain scales with the frame's
  // long side.
  p.vignette = vignette_params(s.vignette, double(frame.crop_width) / double(frame.crop_height));
  p.grain = grain_params(s.grain.amount, s.grain.size, s.grain.roughness, s.grain.seed, frame.long_side());
  // Without a calibration matrix, the identity default of RenderParams::calibration is kept.
  if (p.colour.calibration)
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < 3; ++c) p.calibration[r * 3 + c] = float((*p.colour.calibration)[r][c]);
  p.space = request.space;
  p.out = &output_space_info(request.space);
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) p.from_working[r * 3 + c] = float(p.out->from_working[r][c]);
    p.out_luminance[r] = float(p.out->luminance[r]);
  }
  p.format = request.format;
  p.refine = float(s.curve.refine_saturation / 100);
  // The proof is borrowed, not owned: p.proof stays valid only while request.proof or another
  // owner keeps the SoftProof alive. Matrix proofs are also copied into float arrays, while table
  // proofs are read through the pointer.
  p.proof = request.proof.get();
  if (p.proof)
    if (const auto* m = std::get_if<ProofMatrices>(&p.proof->transform))
      for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
          p.proof_to[r * 3 + c] = float(m->working_to_proof[r][c]);
          p.proof_from[r * 3 + c] = float(m->proof_to_output[r][c]);
        }
        p.proof_luminance[r] = float(m->proof_luminance[r]);
      }
  return p;
}

}  // namespace pm::pipeline

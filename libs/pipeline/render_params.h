// Everything the per-pixel chain reads, derived once per render from the
// settings (switched-off sections neutral), the source and the request.
#pragma once

#include <array>

#include "base/result.h"
#include "develop/settings.h"
#include "pipeline/colour_link.h"
#include "pipeline/grain.h"
#include "pipeline/output_space.h"
#include "pipeline/tone_lut.h"
#include "pipeline/vignette.h"

namespace pm::pipeline {

struct FrameMap;

struct RenderParams {
  float exposure = 0, gain = 1;
  float highlights = 0, shadows = 0, clarity = 0, texture = 0, dehaze = 0;
  float sharpen = 0, masking = 0;  // amount / 150 and masking / 100
  float shadows_tint = 0;
  float peak = 1;
  bool hdr = false;
  float white_reference = 1;
  ToneLut lut{};
  bool saturation_table = false;
  std::array<float, 8> saturation{};
  ColourLink colour;
  VignetteParams vignette;
  GrainParams grain;
  float from_working[9]{};
  float out_luminance[3]{};
  float calibration[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const OutputSpaceInfo* out = nullptr;
  OutputSpace space = OutputSpace::srgb;
  PixelFormat format = PixelFormat::rgba8;
  float refine = 1;  // refine_saturation / 100
  const SoftProof* proof = nullptr;
  float proof_to[9]{}, proof_luminance[3]{}, proof_from[9]{};  // matrix proofs

  // Planes the visible masks' sliders read, set by the render from its masks.
  struct MaskNeeds {
    bool tone = false, clarity = false, texture = false, haze = false, chroma = false;
  } masks;

  bool needs_tone_base() const { return highlights != 0 || shadows != 0 || masks.tone; }
  bool needs_clarity_base() const { return clarity != 0 || masks.clarity; }
  bool needs_texture_base() const { return texture != 0 || sharpen != 0 || masks.texture; }
  bool needs_haze() const { return dehaze != 0 || masks.haze; }
  bool needs_chroma() const { return masks.chroma; }
};

// The HDR peak of a render: the request's headroom, limited by the settings'
// HDR headroom, when HDR is on; else 1.
double render_peak(const develop::DevelopSettings& s, const RenderRequest& request);

// With HDR editing on, an SDR render is the SDR rendition: the SDR sliders add
// to the Light sliders (Brightness to Exposure, 1 stop at 100) and to Clarity.
// HDR renders, and every render with HDR off, take the sliders as they are.
develop::Light sdr_light(const develop::DevelopSettings& s, bool hdr_render);
double sdr_clarity(const develop::DevelopSettings& s, bool hdr_render);

Result<RenderParams> render_params(const develop::DevelopSettings& neutral, const SourceDescriptor& source,
                                   const RenderRequest& request, const FrameMap& frame);

}  // namespace pm::pipeline

// The colour stage of the per-pixel chain: mixer, point colours, vibrance and
// saturation, mask hue and saturation, black and white, colour grading. The
// parameters are derived once per render; applying them is a pure function of
// one working-space pixel (linear Rec.2020, D65).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "develop/settings.h"
#include "pipeline/oklab.h"

namespace pm::pipeline {

struct MixerBandParams {
  float hue = 0;  // radians
  float sat = 0;
  float lum = 0;
};

struct PointColourParams {
  float lum = 0, chroma = 0, hue = 0;  // the sample: Oklab L, C, h (radians)
  float hue_shift = 0, sat_shift = 0, lum_shift = 0, variance = 0;
  float hue_width = 0, chroma_width = 0, lum_width = 0;
};

struct GradingWheelParams {
  float dl = 0, da = 0, db = 0;
};

struct GradingParams {
  GradingWheelParams shadows, midtones, highlights, global;
  float blending = 0.5f, balance = 0;
};

// The terms of one hue that the tools read per pixel: the mixer's weighted sums,
// the B&W mix and vibrance's skin weight.
struct HueTerms {
  float dl = 0, ds = 0, dh = 0, bw = 0, skin = 1;
};

struct ColourStageParams {
  bool mixer_on = false;
  std::array<MixerBandParams, 8> mixer{};
  float vibrance = 0, saturation = 0;
  bool bw_on = false;
  std::array<float, 8> bw{};
  std::vector<PointColourParams> points;  // active entries only
  bool grading_on = false;
  GradingParams grading;
  // HueTerms at kHueTableSteps + 1 evenly spaced hues over [−π, π], made once per
  // render when a tool needs them and read with linear interpolation (within
  // 1e-5 of the direct values); empty means the terms are computed per pixel.
  std::vector<HueTerms> hue_table;
};

inline constexpr size_t kHueTableSteps = 4096;

// Sections in `disabled_sections` are read as their defaults.
ColourStageParams build_colour_stage(const develop::DevelopSettings& s);

// Black and white from the treatment or from the profile ("pm.mono", "pm.bw.*").
bool is_black_and_white(const develop::DevelopSettings& s);

// True when the stage changes nothing for mask totals of 0.
bool is_neutral(const ColourStageParams& p);

// Working RGB in, working RGB out. sat_total and hue_total (radians) are the
// masks' local saturation and hue at this pixel.
Rgb apply_colour_stage(const ColourStageParams& p, const Rgb& rgb, float sat_total = 0, float hue_total = 0);

// The same over interleaved RGB floats, in place, with no mask totals.
void apply_colour_stage(const ColourStageParams& p, float* rgb, size_t pixels);

}  // namespace pm::pipeline

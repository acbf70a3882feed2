/*
 * Turns develop settings into ColourStageParams once per render and applies them to single pixels
 * in Oklab. build_colour_stage scales each slider to a float, keeps only active point colours, and
 * fills a hue table when the mixer, black and white or positive vibrance need per-hue terms.
 * apply_colour_stage takes a pixel to Oklab, works in lightness, chroma and hue when a hue tool is
 * on, otherwise only scales a and b, then applies grading and converts back. is_neutral lets both
 * entry points return early.
 */
#include "pipeline/colour_tools.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/smoothstep.h"

namespace pm::pipeline {
namespace {

using develop::DevelopSettings;
using develop::Section;

constexpr double kPi = std::numbers::pi;

bool section_disabled(const DevelopSettings& s, Section section) {
  return std::find(s.disabled_sections.begin(), s.disabled_sections.end(), section) != s.disabled_sections.end();
}

// Slider value /100, clamped to its range; a non-finite value reads as 0.
double unit(double v, double lo = -100, double hi = 100) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) / 100 : 0.0;
}

// Only angles outside [−π, π] are moved, so in-range values pass bit for bit; e.g. 4 rad becomes 4
// − 2π ≈ −2.28.
float wrap(float d) {
  constexpr float kTwoPi = static_cast<float>(2 * kPi);
  constexpr float kPiF = static_cast<float>(kPi);
  if (d > kPiF || d < -kPiF) d -= kTwoPi * std::round(d / kTwoPi);
  return d;
}

// 1 inside the half width, easing to 0 at the full width.
float falloff(float distance, float width) {
  const float half = width / 2;
  // With width 0.2, distance 0.1 gives an argument of 0 and distance 0.2 gives 1.
  return 1 - smoothstep((distance - half) / half);
}

PointColourParams point_params(const develop::PointColor& pc) {
  PointColourParams p;
  p.lum = static_cast<float>(std::isfinite(pc.lum) ? pc.lum : 0.0);
  p.chroma = static_cast<float>(std::isfinite(pc.chroma) ? std::max(pc.chroma, 0.0) : 0.0);
  // The sample's hue arrives in degrees and is turned into radians to match the atan2 hue of Oklab
  // a and b.
  p.hue = static_cast<float>(std::isfinite(pc.hue) ? pc.hue * kPi / 180 : 0.0);
  p.hue_shift = static_cast<float>(unit(pc.hue_shift) * 0.5);
  p.sat_shift = static_cast<float>(unit(pc.sat_shift));
  p.lum_shift = static_cast<float>(unit(pc.lum_shift) * 0.2);
  p.variance = static_cast<float>(unit(pc.variance) * 0.8);
  // Range 50 gives r = 1 and 100 gives 2; the floor of 0.05 keeps every width positive even at
  // range 0.
  const double r = std::max(unit(pc.range, 0, 100) * 100 / 50, 0.05);
  // Example: hue range 50 with r = 1 gives a hue width of (0.1 + 0.3) × 1 = 0.4 rad.
  p.hue_width = static_cast<float>((0.1 + 0.6 * unit(pc.hue_range, 0, 100)) * r);
  p.chroma_width = static_cast<float>((0.02 + 0.12 * unit(pc.sat_range, 0, 100)) * r);
  p.lum_width = static_cast<float>((0.05 + 0.4 * unit(pc.lum_range, 0, 100)) * r);
  return p;
}

bool is_active(const develop::PointColor& pc) {
  // Only the four shift sliders decide; a sample that differs only in position or width changes
  // nothing and is dropped.
  return pc.hue_shift != 0 || pc.sat_shift != 0 || pc.lum_shift != 0 || pc.variance != 0;
}

GradingWheelParams wheel_params(const develop::Wheel& w) {
  const double h = oklab_hue_of_wheel(std::isfinite(w.hue) ? w.hue : 0.0);
  const double sat = unit(w.sat);
  // The wheel's hue sets the direction of the a-b offset; full saturation gives an offset of
  // length 0.09 and full lum ±0.12 in L.
  return {static_cast<float>(unit(w.lum) * 0.12), static_cast<float>(std::cos(h) * sat * 0.09),
          static_cast<float>(std::sin(h) * sat * 0.09)};
}

void apply_point_colour(const PointColourParams& p, float& lum, float& chroma, float& hue) {
  const float dh = wrap(hue - p.hue);
  float w = 1;
  // For a near-grey sample (chroma under 0.02) hue is ignored; otherwise near-grey pixels fade out
  // over chroma 0.005 to 0.025 and distant hues fade out by the falloff.
  if (p.chroma >= 0.02f) w = smoothstep((chroma - 0.005f) / 0.02f) * falloff(std::fabs(dh), p.hue_width);
  w *= falloff(std::fabs(chroma - p.chroma), p.chroma_width) * falloff(std::fabs(lum - p.lum), p.lum_width);
  // The negated test also returns for a NaN weight.
  if (!(w > 0)) return;
  const float v = p.variance;
  // Variance pushes chroma, hue and lightness away from the sample's values when positive and
  // towards them when negative, in proportion to w; chroma is floored at 0.
  const float new_chroma = std::max((chroma + (chroma - p.chroma) * w * v) * (1 + w * p.sat_shift), 0.0f);
  hue += w * (p.hue_shift + v * dh);
  lum += w * ((lum - p.lum) * v + p.lum_shift);
  chroma = new_chroma;
}

// The per-hue terms computed directly.
HueTerms direct_hue_terms(const ColourStageParams& p, float hue) {
  HueTerms t;
  // Band weights are only summed when a tool reads them; skin stays 1 unless vibrance is positive.
  if (p.mixer_on || p.bw_on) {
    const auto w = band_weights(hue);
    for (size_t i = 0; i < 8; ++i) {
      t.dl += w[i] * p.mixer[i].lum;
      t.ds += w[i] * p.mixer[i].sat;
      t.dh += w[i] * p.mixer[i].hue;
      t.bw += w[i] * p.bw[i];
    }
  }
  if (p.vibrance > 0) {
    const float d = static_cast<float>(hue_difference(hue, skin_hue())) / 0.35f;
    // The skin weight falls to 0.4 at the skin hue and rises towards 1 away from it, d measuring
    // the difference in units of 0.35.
    t.skin = 1 - 0.6f * std::exp(-d * d);
  }
  return t;
}

// The per-hue terms, from the table when there is one.
HueTerms hue_terms(const ColourStageParams& p, float hue) {
  // Falls back to the direct terms when the table was not built or the hue is not finite.
  if (p.hue_table.size() != kHueTableSteps + 1 || !std::isfinite(hue)) return direct_hue_terms(p, hue);
  constexpr float kPiF = static_cast<float>(kPi);
  const float h = wrap(hue);
  // Example: h = 0 gives pos = 2048, the middle entry; h = π gives 4096, which the index clamp
  // turns into i = 4095, f = 1, so entry 4096 is returned.
  const float pos = std::clamp((h + kPiF) * (kHueTableSteps / (2 * kPiF)), 0.0f, float(kHueTableSteps));
  const size_t i = std::min(static_cast<size_t>(pos), kHueTableSteps - 1);
  const float f = pos - float(i);
  const HueTerms& a = p.hue_table[i];
  const HueTerms& b = p.hue_table[i + 1];
  return {a.dl + (b.dl - a.dl) * f, a.ds + (b.ds - a.ds) * f, a.dh + (b.dh - a.dh) * f, a.bw + (b.bw - a.bw) * f,
          a.skin + (b.skin - a.skin) * f};
}

// The chroma factor of vibrance and saturation (steps shared by both paths).
float chroma_factor(const ColourStageParams& p, float chroma, float hue, float sat_total) {
  float factor = 1;
  if (p.vibrance != 0) {
    // Vibrance weighs low-chroma pixels most: f is 1 at chroma 0 and 0 from 0.22 up, e.g. chroma
    // 0.11 gives f² = 0.25; the skin weight only damps positive vibrance.
    const float f = 1 - std::min(chroma / 0.22f, 1.0f);
    const float skin = p.vibrance > 0 ? hue_terms(p, hue).skin : 1.0f;
    factor = std::max(1 + 1.2f * p.vibrance * f * f * skin, 0.0f);
  }
  // Saturation and the mask's saturation add, and the sum is floored so the factor is never
  // negative; saturation −100 alone gives 0, a grey pixel.
  if (p.saturation != 0 || sat_total != 0) factor *= std::max(1 + p.saturation + sat_total, 0.0f);
  return factor;
}

void apply_grading(const GradingParams& g, Lab& lab) {
  // mu is the middle of the midtones, moved darker by positive balance, and omega widens the
  // transitions with blending. With blending 0.5 and balance 0: mu 0.5, omega 0.4, shadows fade
  // out between L 0.1 and 0.6 and highlights fade in between 0.4 and 0.9.
  const float mu = 0.5f - 0.25f * g.balance;
  const float omega = 0.5f * g.blending + 0.15f;
  const float L = lab[0];
  const float ws = 1 - smoothstep((L - (mu - omega)) / ((mu + 0.25f * omega) - (mu - omega)));
  const float wh = smoothstep((L - (mu - 0.25f * omega)) / ((mu + omega) - (mu - 0.25f * omega)));
  // Midtones take what shadows and highlights leave; where those overlap and sum past 1, wm is
  // floored at 0.
  const float wm = std::max(1 - ws - wh, 0.0f);
  lab[0] += ws * g.shadows.dl + wm * g.midtones.dl + wh * g.highlights.dl + g.global.dl;
  lab[1] += ws * g.shadows.da + wm * g.midtones.da + wh * g.highlights.da + g.global.da;
  lab[2] += ws * g.shadows.db + wm * g.midtones.db + wh * g.highlights.db + g.global.db;
}

}  // namespace

bool is_black_and_white(const DevelopSettings& s) {
  const std::string& id = s.profile.id;
  // A black and white treatment or a mono or bw profile id each switch the stage to black and
  // white.
  return s.treatment == develop::Treatment::bw || id == "pm.mono" || id.starts_with("pm.bw.");
}

ColourStageParams build_colour_stage(const DevelopSettings& s) {
  ColourStageParams p;
  if (!section_disabled(s, Section::mixer)) {
    for (size_t i = 0; i < 8; ++i) {
      const develop::Hsl& band = s.mixer.bands[i];
      p.mixer[i] = {static_cast<float>(unit(band.hue) * 0.5), static_cast<float>(unit(band.sat)),
                    static_cast<float>(unit(band.lum) * 0.18)};
      // mixer_on turns true once any band has a non-zero value, so a mixer of all zeros stays off
      // the polar path.
      p.mixer_on = p.mixer_on || p.mixer[i].hue != 0 || p.mixer[i].sat != 0 || p.mixer[i].lum != 0;
    }
  }
  if (!section_disabled(s, Section::color)) {
    p.vibrance = static_cast<float>(unit(s.color.vibrance));
    p.saturation = static_cast<float>(unit(s.color.saturation));
  }
  // bw_on does not depend on the bwMix section: with it disabled the weights stay 0, yet colour is
  // still removed.
  p.bw_on = is_black_and_white(s);
  if (p.bw_on && !section_disabled(s, Section::bwMix))
    for (size_t i = 0; i < 8; ++i) p.bw[i] = static_cast<float>(unit(s.bw_mix.bands[i]));
  if (!section_disabled(s, Section::pointColor)) {
    // A photo holds at most eight samples; more are ignored rather than trusted.
    const size_t n = std::min<size_t>(s.point_colors.size(), 8);
    for (size_t i = 0; i < n; ++i)
      if (is_active(s.point_colors[i])) p.points.push_back(point_params(s.point_colors[i]));
  }
  // Grading is on only when some grading value differs from a default-constructed ColorGrading.
  if (!section_disabled(s, Section::grading) && s.grading != develop::ColorGrading{}) {
    p.grading_on = true;
    p.grading = {wheel_params(s.grading.shadows),  wheel_params(s.grading.midtones),
                 wheel_params(s.grading.highlights), wheel_params(s.grading.global),
                 static_cast<float>(unit(s.grading.blending, 0, 100)), static_cast<float>(unit(s.grading.balance))};
  }
  // The table is filled from direct_hue_terms, which reads mixer, bw and vibrance, so it must be
  // built after they are set; entry k sits at hue −π + 2πk/4096.
  if (p.mixer_on || p.bw_on || p.vibrance > 0) {
    p.hue_table.resize(kHueTableSteps + 1);
    for (size_t k = 0; k <= kHueTableSteps; ++k)
      p.hue_table[k] = direct_hue_terms(p, static_cast<float>(-kPi + 2 * kPi * double(k) / kHueTableSteps));
  }
  return p;
}

bool is_neutral(const ColourStageParams& p) {
  // Mask totals are not in p, so callers with masks check them as well, as the per-pixel overload
  // does.
  return !p.mixer_on && p.vibrance == 0 && p.saturation == 0 && !p.bw_on && p.points.empty() && !p.grading_on;
}

Rgb apply_colour_stage(const ColourStageParams& p, const Rgb& rgb, float sat_total, float hue_total) {
  if (is_neutral(p) && sat_total == 0 && hue_total == 0) return rgb;
  Lab lab = oklab_from_working(rgb);
  // The polar path is taken when a tool reads or turns hue; vibrance and saturation alone only
  // scale a and b.
  const bool polar = p.mixer_on || !p.points.empty() || hue_total != 0 || p.bw_on;
  if (polar) {
    float L = lab[0];
    float C = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    float h = std::atan2(lab[2], lab[1]);
    const float h0 = h;
    // The hue's direction as it came, reused when no tool turns the hue.
    const float ca = C > 0 ? lab[1] / C : 1.0f, sa = C > 0 ? lab[2] / C : 0.0f;
    if (p.mixer_on) {
      const HueTerms t = hue_terms(p, h);
      // k fades the mixer in over chroma 0 to 0.12, so near-grey pixels hardly move; lightness
      // changes scale with √L, floored at 0.05.
      const float k = std::min(C / 0.12f, 1.0f);
      L += std::sqrt(std::max(L, 0.05f)) * k * t.dl;
      C *= std::max(1 + t.ds, 0.0f);
      h += k * t.dh;
    }
    for (const PointColourParams& pc : p.points) apply_point_colour(pc, L, C, h);
    C *= chroma_factor(p, C, h, sat_total);
    h += hue_total;
    if (p.bw_on) {
      // The mix is read at the hue after every turn; pixels of chroma 0.2 and up get the full 0.25
      // × mix change in L, then all chroma is dropped.
      const float mix = hue_terms(p, h).bw;
      L = std::max(L + std::min(C / 0.2f, 1.0f) * 0.25f * mix, 0.0f);
      C = 0;
    }
    // When no tool turned h, the stored direction rebuilds a and b without a cos and sin round
    // trip, so their ratio is kept.
    if (h == h0) lab = {L, C * ca, C * sa};
    else lab = {L, C * std::cos(h), C * std::sin(h)};
  } else if (p.vibrance != 0 || p.saturation != 0 || sat_total != 0) {
    const float C = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    // Hue only feeds the skin weight, so atan2 is skipped unless vibrance is positive.
    const float h = p.vibrance > 0 ? std::atan2(lab[2], lab[1]) : 0.0f;
    const float factor = chroma_factor(p, C, h, sat_total);
    lab[1] *= factor;
    lab[2] *= factor;
  }
  // Grading acts last, on what the other tools left, including black and white output, so it can
  // tint a monochrome pixel.
  if (p.grading_on) apply_grading(p.grading, lab);
  return working_from_oklab(lab);
}

void apply_colour_stage(const ColourStageParams& p, float* rgb, size_t pixels) {
  // No mask totals here, so neutral params leave the buffer untouched.
  if (is_neutral(p)) return;
  for (size_t i = 0; i < pixels; ++i) {
    const Rgb out = apply_colour_stage(p, {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
    std::copy(out.begin(), out.end(), rgb + 3 * i);
  }
}

}  // namespace pm::pipeline

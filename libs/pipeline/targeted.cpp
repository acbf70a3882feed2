/*
 * Turns a point sampled on the rendered preview into slider changes. sample_preview averages a 3×3
 * patch. targeted_adjustment then either moves a tone-curve region or point, or spreads the change
 * over the colour-mixer or B&W bands under the sample's Oklab hue. Every change goes into the
 * settings and is also reported as the new value for each control id. point_colour_of and
 * auto_bw_mix read the same Oklab measure from one sample and from the whole preview.
 */
#include "pipeline/targeted.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "color/cie.h"
#include "color/mat3.h"
#include "develop/controls.h"
#include "pipeline/colour_tools.h"
#include "pipeline/curves.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

using develop::DevelopSettings;

// Upper limit on a point curve's point count; adjust_point_curve refuses to add a point beyond it.
constexpr size_t kMaxCurvePoints = 256;
// Below this Oklab chroma a sample counts as grey (8-bit rounding of a grey stays well under it).
constexpr double kNeutralChroma = 0.004;

// The preview sample is treated as sRGB-encoded, is decoded and taken through XYZ into the working
// space, and then converted to Oklab.
Lab oklab_of_encoded(const Rgb& encoded) {
  Vec3 linear{};
  for (size_t c = 0; c < 3; ++c) linear[c] = srgb_decode(std::clamp(static_cast<double>(encoded[c]), 0.0, 1.0));
  const Vec3 w = mul(xyz_to_rec2020(), mul(srgb_to_xyz(), linear));
  return oklab_from_working({static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])});
}

// Rec. 709 weights applied to the encoded values without decoding, so the result is on the same 0
// … 1 scale as the curve's x axis.
double display_luminance(const Rgb& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Adds to a control through its table entry, so its range holds; returns the new value.
double add_to_control(DevelopSettings& s, const std::string& id, double delta) {
  // An absent control counts as 0. The result of set_control is ignored, and the value is read
  // back so that the caller sees what the control holds after its range is applied.
  const double now = develop::control_value(s, id).value_or(0);
  (void)develop::set_control(s, id, now + delta, develop::PhotoFacts{});
  return develop::control_value(s, id).value_or(0);
}

Json points_json(const develop::CurvePoints& pts) {
  Json out = Json::array();
  for (const auto& p : pts) out.push_back(Json::array({p[0], p[1]}));
  return out;
}

Result<TargetedChange> adjust_point_curve(DevelopSettings& s, std::string_view channel, double delta,
                                          const Rgb& sample) {
  develop::ToneCurve& t = s.curve;
  // Any channel other than master, red or green edits the blue curve.
  develop::CurvePoints& pts = channel == "master" ? t.master : channel == "red" ? t.red
                              : channel == "green" ? t.green : t.blue;
  const double v = std::clamp(channel == "master" ? display_luminance(sample)
                              : channel == "red"  ? static_cast<double>(sample[0])
                              : channel == "green" ? static_cast<double>(sample[1])
                                                   : static_cast<double>(sample[2]),
                              0.0, 1.0);
  // Delta is in 8-bit levels, so a delta of 10 moves the curve by about 0.039.
  const double dy = delta / 255;
  if (pts.empty()) pts = {{0, 0}, {1, 1}};
  auto nearest = pts.end();
  // A point within 0.03 of the sample's x is moved instead of adding a new one; on a tie, the
  // later point wins because of <=.
  double best = 0.03;
  for (auto it = pts.begin(); it != pts.end(); ++it)
    if (std::fabs((*it)[0] - v) <= best) {
      best = std::fabs((*it)[0] - v);
      nearest = it;
    }
  if (nearest != pts.end()) {
    (*nearest)[1] = std::clamp((*nearest)[1] + dy, 0.0, 1.0);
  } else {
    if (pts.size() >= kMaxCurvePoints) return fail("the curve already has " + std::to_string(kMaxCurvePoints) + " points");
    // A new point starts on the current fitted curve at x and is offset by dy, and upper_bound
    // keeps the points in ascending x order.
    const double y = std::clamp(evaluate(fit_point_curve(pts), v) + dy, 0.0, 1.0);
    pts.insert(std::upper_bound(pts.begin(), pts.end(), v, [](double x, const auto& p) { return x < p[0]; }),
               {v, y});
  }
  TargetedChange out{"Tone Curve", Json::object()};
  out.changed["curve." + std::string(channel)] = points_json(pts);
  return out;
}

}  // namespace

Result<Rgb> sample_preview(const RgbImage& preview, double x, double y) {
  if (preview.width == 0 || preview.height == 0 || preview.pixels.size() < preview.width * preview.height * 3)
    return fail("the photo has no rendered preview");
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return fail("x and y must be normalised image coordinates (0..1)");
  // x = 1 would index one past the last column, so it is held to the last pixel.
  const auto cx = std::min(static_cast<size_t>(x * static_cast<double>(preview.width)), preview.width - 1);
  const auto cy = std::min(static_cast<size_t>(y * static_cast<double>(preview.height)), preview.height - 1);
  Rgb sum{0, 0, 0};
  int n = 0;
  for (size_t py = cy > 0 ? cy - 1 : 0; py <= std::min(cy + 1, preview.height - 1); ++py)
    for (size_t px = cx > 0 ? cx - 1 : 0; px <= std::min(cx + 1, preview.width - 1); ++px) {
      const float* p = preview.at(px, py);
      // Non-finite channels add 0 but still count in n, which is 9 inside the image and as few as
      // 4 at a corner.
      for (size_t c = 0; c < 3; ++c) sum[c] += std::isfinite(p[c]) ? p[c] : 0.0f;
      ++n;
    }
  for (float& v : sum) v /= static_cast<float>(n);
  return sum;
}

Result<TargetedChange> targeted_adjustment(DevelopSettings& s, std::string_view target, std::string_view channel,
                                           double delta, const Rgb& sample) {
  if (target != "curve" && target != "hue" && target != "sat" && target != "lum")
    return fail("target must be curve, hue, sat or lum");
  if (!std::isfinite(delta)) return fail("`delta` must be a number");
  if (target == "curve") {
    if (channel == "parametric") {
      // The sample's luminance on a 0 … 100 scale is compared with the split points in turn; with
      // splits 25/50/75, a luminance of 30 moves curve.darks.
      const double lum = display_luminance(sample) * 100;
      const char* id = lum < s.curve.split_shadows ? "curve.shadows"
                       : lum < s.curve.split_mid   ? "curve.darks"
                       : lum < s.curve.split_highlights ? "curve.lights"
                                                        : "curve.highlights";
      TargetedChange out{"Tone Curve", Json::object()};
      out.changed[id] = add_to_control(s, id, delta);
      return out;
    }
    if (channel != "master" && channel != "red" && channel != "green" && channel != "blue")
      return fail("channel must be parametric, master, red, green or blue");
    return adjust_point_curve(s, channel, delta, sample);
  }
  const Lab lab = oklab_of_encoded(sample);
  const bool bw = is_black_and_white(s);
  TargetedChange out{bw ? "B&W Mix" : "Color Mixer", Json::object()};
  // A grey has no hue: no band is under the point, so nothing changes.
  if (std::hypot(lab[1], lab[2]) < kNeutralChroma) return out;
  // Each band's share is its weight relative to the strongest band, and bands under 5 % are
  // skipped. In B&W the id is bw.<band> for every target.
  auto w = band_weights(std::atan2(lab[2], lab[1]));
  const float top = *std::max_element(w.begin(), w.end());
  for (size_t i = 0; i < 8; ++i) {
    const double share = top > 0 ? w[i] / top : 0.0;
    if (share < 0.05) continue;
    const std::string band = develop::kBandNames[i];
    const std::string id = bw ? "bw." + band : "mixer." + band + "." + std::string(target);
    out.changed[id] = add_to_control(s, id, delta * share);
  }
  return out;
}

develop::PointColor point_colour_of(const Rgb& sample) {
  const Lab lab = oklab_of_encoded(sample);
  develop::PointColor pc;
  pc.lum = lab[0];
  pc.chroma = std::hypot(lab[1], lab[2]);
  // The hue is in degrees, moved from the −180 … 180 range of atan2 into 0 … 360.
  double hue = std::atan2(lab[2], lab[1]) * 180 / std::numbers::pi;
  if (hue < 0) hue += 360;
  pc.hue = hue;
  return pc;
}

std::array<double, 8> auto_bw_mix(const RgbImage& preview) {
  // Per band: how much colour it holds (chroma-weighted presence) and the mean
  // lightness of that colour.
  std::array<double, 8> weight{}, lum{};
  double total_l = 0, total_n = 0, total_weight = 0;
  // Only complete pixels within width × height are read.
  const size_t n = std::min(preview.pixels.size() / 3, preview.width * preview.height);
  for (size_t i = 0; i < n; ++i) {
    const float* p = preview.pixels.data() + 3 * i;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    const Lab lab = oklab_of_encoded({p[0], p[1], p[2]});
    total_l += lab[0];
    total_n += 1;
    const double chroma = std::hypot(lab[1], lab[2]);
    // Chroma 0.12 or above counts fully; pixels below 5 % (chroma under 0.006) add nothing to the
    // bands but still count towards the mean lightness.
    const double k = std::min(chroma / 0.12, 1.0);
    if (k < 0.05) continue;
    const auto w = band_weights(std::atan2(lab[2], lab[1]));
    for (size_t b = 0; b < 8; ++b) {
      weight[b] += w[b] * k;
      lum[b] += w[b] * k * lab[0];
    }
    total_weight += k;
  }
  std::array<double, 8> mix{};
  // An empty or all-grey preview gives an all-zero mix.
  if (total_n == 0 || total_weight == 0) return mix;
  const double mean = total_l / total_n;
  for (size_t b = 0; b < 8; ++b) {
    // Bands with under 2 % of the picture's colour stay at 0.
    if (weight[b] < 0.02 * total_weight) continue;
    // A band whose colours are 0.2 lighter than the picture's mean gets +40; results are rounded
    // and held to ±60.
    mix[b] = std::clamp(std::round(200 * (lum[b] / weight[b] - mean)), -60.0, 60.0);
  }
  return mix;
}

}  // namespace pm::pipeline

/*
 * Fills the 4,096-entry tone table, which maps scene luminance to output luminance, with samples
 * every 24/4095 stop from −14 to +10 around 0.18. tone_lut picks one of three curves. A camera
 * curve, when one is given for a scene-referred source, is reshaped by the gamma-domain curve and
 * lifted towards the HDR peak. Other scene-referred sources get the filmic curve, and
 * display-referred ones get the gamma-domain curve alone. The contrast, whites and blacks sliders
 * arrive as −100…100 and are scaled to −1…1 first.
 */
#include "pipeline/tone_lut.h"

#include <algorithm>
#include <cmath>

#include "base/smoothstep.h"

namespace pm::pipeline {
namespace {

// Entry 0 is −14 stops and entry 4095 is +10, so middle grey falls between entries, near 2388.75.
double entry_stops(int i) { return 24.0 * i / 4095.0 - 14.0; }

// The gamma-domain curve of display-referred sources at scene luminance x.
double gamma_curve(double x, double c, double wt, double b, double peak) {
  double v = x <= 0 ? 0 : std::pow(x, 1 / 2.2);
  if (v > 1) {
    v += 0.06 * wt;
  } else {
    // The contrast bend is zero at v = 0, at v = 1 and at the pivot constant, so black, white and
    // the pivot stay in place.
    v += 0.35 * c * (v - 0.45865646) * (1 - (2 * v - 1) * (2 * v - 1));
    v += (1 - 0.5 * v) * 0.12 * wt * smoothstep((v - 0.45) / 0.55);
    v += std::min(2 * v, 1.0) * 0.07 * b * (1 - smoothstep(v / 0.45));
  }
  double y = std::pow(std::max(v, 0.0), 2.2);
  if (peak > 1 && y > 0.95) {
    y = 0.95 + (peak - 0.95) * (1 - std::exp(-(y - 0.95) / (peak - 0.95)));
  } else if ((c != 0 || wt != 0 || b != 0) && y > 0.95) {
    const double d = std::min(y - 0.95, 0.1);
    y = 0.95 + d - d * d / 0.2;
  }
  return std::clamp(y, 0.0, peak);
}

// The filmic curve's lift towards the HDR peak above the SDR white.
double hdr_extension(double k_stops, double ws, double peak) {
  if (peak <= 1) return 0;
  return (peak - 1) * smoothstep((k_stops - 1.5) / (std::max(ws + std::log2(peak) + 1, 2.0) - 1.5));
}

double filmic(double stops, double c, double wt, double b, double peak) {
  const double ws = 2.9 - 1.6 * wt;
  const double lw = 0.18 * std::exp2(ws);
  const double k = 1 + c * (c >= 0 ? 0.55 : 0.4);
  const double x = (1 + 0.18 / lw) * 0.18 * std::exp2(k * stops);
  double y = std::min(x * (1 + x / (lw * lw)) / (1 + x), 1.0);
  if (b > 0) {
    y = 0.03 * b + (1 - 0.03 * b) * y;
  } else if (b < 0) {
    const double q = -0.035 * b;
    auto f = [](double z) { return (z + std::sqrt(z * z + 1.6e-5)) / 2; };
    y = (f(y - q) - f(-q)) / (f(1 - q) - f(-q));
  }
  y += hdr_extension(k * stops, ws, peak);
  return std::clamp(y, 0.0, peak);
}

// The camera curve at scene luminance x: linear in log luminance between its
// samples, flat beyond the last, proportional below the first.
double camera_curve_at(const CameraToneCurve& curve, double x) {
  const auto& p = curve.points;
  if (p.empty() || x <= 0) return 0;
  if (x <= p.front()[0]) return p.front()[0] > 0 ? p.front()[1] * x / p.front()[0] : p.front()[1];
  if (x >= p.back()[0]) return p.back()[1];
  // upper_bound needs the points sorted by luminance; x lies strictly inside their range here, so
  // both it and it − 1 are valid.
  const auto it = std::upper_bound(p.begin(), p.end(), x, [](double v, const auto& q) { return v < q[0]; });
  const auto& hi = *it;
  const auto& lo = *(it - 1);
  if (lo[0] <= 0 || hi[0] <= lo[0]) return hi[1];
  const double t = std::log(x / lo[0]) / std::log(hi[0] / lo[0]);
  return lo[1] + (hi[1] - lo[1]) * t;
}

}  // namespace

double tone_lut_luminance(int i) { return 0.18 * std::exp2(entry_stops(i)); }

ToneLut tone_lut(const ToneLutInput& in) {
  const double c = in.contrast / 100, wt = in.whites / 100, b = in.blacks / 100;
  const double peak = std::max(in.peak, 1.0);
  const bool camera = in.scene_referred && in.camera_curve && !in.camera_curve->points.empty();
  ToneLut lut{};
  for (int i = 0; i < kToneLutSize; ++i) {
    const double stops = entry_stops(i);
    const double x = tone_lut_luminance(i);
    double y;
    if (camera) {
      const double cam = camera_curve_at(*in.camera_curve, x);
      // The camera curve's output is shaped with peak 1, so HDR headroom comes only from the
      // extension added on the next line.
      y = cam <= 0 ? 0 : gamma_curve(cam, c, wt, b, 1);
      y = std::clamp(y + hdr_extension(stops, 2.9 - 1.6 * wt, peak), 0.0, peak);
    } else if (in.scene_referred) {
      y = filmic(stops, c, wt, b, peak);
    } else {
      y = gamma_curve(x, c, wt, b, peak);
    }
    lut[size_t(i)] = float(y);
  }
  return lut;
}

}  // namespace pm::pipeline

// The tone LUT: output luminance by scene log luminance, 4,096 entries from
// −14 to +10 stops around middle grey.
#pragma once

#include <array>
#include <optional>

#include "pipeline/render_types.h"

namespace pm::pipeline {

inline constexpr int kToneLutSize = 4096;
using ToneLut = std::array<float, kToneLutSize>;

struct ToneLutInput {
  double contrast = 0, whites = 0, blacks = 0;  // slider values, −100 … 100
  double peak = 1;                               // HDR peak, ≥ 1
  bool scene_referred = false;
  const CameraToneCurve* camera_curve = nullptr;  // used for scene-referred sources only
};

// The scene luminance entry i stands for.
double tone_lut_luminance(int i);
ToneLut tone_lut(const ToneLutInput& input);

// Output luminance at log luminance `stops` (log2(Y / 0.18)) for a luminance
// `y`: linear interpolation between entries; below −14 stops proportional to y.
inline float tone_lookup(const ToneLut& lut, float stops, float y) {
  if (!(stops >= -14.0f)) return y > 0 ? y / (0.18f * 6.103515625e-05f) * lut[0] : 0.0f;  // NaN too
  float f = (stops + 14.0f) * (4095.0f / 24.0f);
  if (f >= 4095.0f) return lut[4095];
  const int i = int(f);
  return lut[size_t(i)] + (lut[size_t(i) + 1] - lut[size_t(i)]) * (f - float(i));
}

}  // namespace pm::pipeline

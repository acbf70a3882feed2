// Gamut mapping to the output: colours beyond the gamut move towards their
// own luminance until every channel fits, so hue and luminance are kept.
#pragma once

#include <algorithm>

namespace pm::pipeline {

// o: output-space linear RGB, mapped in place; lum: the output primaries'
// luminance weights; peak: the largest channel value allowed. Returns the
// factor applied (1 when the colour already fits).
inline float gamut_map(float* o, const float* lum, float peak) {
  const float yo = std::clamp(lum[0] * o[0] + lum[1] * o[1] + lum[2] * o[2], 0.0f, peak);
  float factor = 1;
  for (int c = 0; c < 3; ++c) {
    if (o[c] > peak) factor = std::min(factor, (peak - yo) / std::max(o[c] - yo, 1e-9f));
    else if (o[c] < 0) factor = std::min(factor, yo / std::max(yo - o[c], 1e-9f));
  }
  if (factor < 1) {
    factor = std::max(factor, 0.0f);
    for (int c = 0; c < 3; ++c) o[c] = yo + (o[c] - yo) * factor;
  }
  return factor;
}

}  // namespace pm::pipeline

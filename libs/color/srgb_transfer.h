// The sRGB transfer function: the linear segment near black and the 2.4 power
// above it, continued past 1 for values brighter than white. NaN stays NaN;
// callers that want it as 0 test for it first.
#pragma once

#include <cmath>

namespace pm {

inline double srgb_encode(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

inline double srgb_decode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// In single precision, for per-pixel loops that stay in float.
inline float srgb_encode(float linear) {
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
}

}  // namespace pm

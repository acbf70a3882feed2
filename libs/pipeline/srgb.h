// The 4,097-entry sRGB encoding table the per-pixel chain interpolates.
#pragma once

namespace pm::pipeline {

// Entry i = sRGB(i / 4096), built once for the program.
const float* srgb_table();

// x clamped to 0 … 1, through the table with linear interpolation.
inline float srgb_encode_table(float x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  const float f = x * 4096.0f;
  const int i = int(f);
  const float* t = srgb_table();
  return t[i] + (t[i + 1] - t[i]) * (f - float(i));
}

}  // namespace pm::pipeline

// Transfer functions that encode linear light for output and decode it back.
#pragma once

#include <array>
#include <cstdint>

namespace pm::pipeline {

// sRGB; encode continues the power segment above 1 (for HDR values).
double srgb_encode(double x);
double srgb_decode(double x);
// Rec.709 camera curve, the transfer of Rec.2020 output.
double rec709_encode(double x);
double rec709_decode(double x);
// Pure power law, e.g. 2.19921875 (Adobe RGB) or 1.8 (ProPhoto); negatives give 0.
double gamma_encode(double x, double gamma);
double gamma_decode(double x, double gamma);

// Linear float to 8-bit sRGB through a table indexed by the square root of the
// value, which spends the table's entries where the eye needs them: the shadows.
class Srgb8Table {
 public:
  static constexpr int kSize = 16384;
  static const Srgb8Table& get();
  uint8_t operator()(float linear) const;

 private:
  Srgb8Table();
  std::array<uint8_t, kSize> table_{};
};

}  // namespace pm::pipeline

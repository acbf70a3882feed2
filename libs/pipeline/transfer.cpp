/*
 * Wraps the shared sRGB functions so that NaN becomes 0, adds Rec.709 and pure-power transfers,
 * and builds an 8-bit sRGB encode table once, on first use.
 */
#include "pipeline/transfer.h"

#include <algorithm>
#include <cmath>

#include "color/srgb_transfer.h"

namespace pm::pipeline {

double srgb_encode(double x) { return std::isnan(x) ? 0.0 : pm::srgb_encode(x); }

double srgb_decode(double x) { return std::isnan(x) ? 0.0 : pm::srgb_decode(x); }

double rec709_encode(double x) {
  // The negated test also sends NaN and negatives to the linear segment; the knee at 0.018 encodes
  // to 0.081, which is the threshold decode uses.
  if (!(x >= 0.018)) return std::isnan(x) ? 0.0 : 4.5 * x;
  return 1.099 * std::pow(x, 0.45) - 0.099;
}

double rec709_decode(double x) {
  if (!(x >= 4.5 * 0.018)) return std::isnan(x) ? 0.0 : x / 4.5;
  return std::pow((x + 0.099) / 1.099, 1.0 / 0.45);
}

double gamma_encode(double x, double gamma) { return x > 0 ? std::pow(x, 1.0 / gamma) : 0.0; }

double gamma_decode(double x, double gamma) { return x > 0 ? std::pow(x, gamma) : 0.0; }

Srgb8Table::Srgb8Table() {
  for (int i = 0; i < kSize; ++i) {
    const double root = static_cast<double>(i) / (kSize - 1);
    // Entry i stands for linear (i/16383)²; adding 0.5 before the truncating cast rounds to the
    // nearest code.
    const double v = srgb_encode(root * root) * 255.0 + 0.5;
    table_[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  }
}

const Srgb8Table& Srgb8Table::get() {
  static const Srgb8Table table;
  return table;
}

uint8_t Srgb8Table::operator()(float linear) const {
  // NaN and negatives land on entry 0.
  const float x = linear > 0 ? std::min(linear, 1.0f) : 0.0f;
  // Linear 0.25 gives √0.25 × 16383 = 8191.5, which rounds to entry 8192.
  const auto i = static_cast<size_t>(std::lround(std::sqrt(x) * (kSize - 1)));
  return table_[i];
}

}  // namespace pm::pipeline

// Small pictures and helpers shared by the render tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "pipeline/render.h"

namespace pm::pipeline::test {

// Fills a w × h image with one colour as interleaved r, g, b floats, pixel i at index 3i; a zero
// width or height leaves it empty.
inline RgbImage flat(size_t w, size_t h, float r, float g, float b) {
  RgbImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(w * h * 3);
  for (size_t i = 0; i < w * h; ++i) {
    img.pixels[i * 3] = r;
    img.pixels[i * 3 + 1] = g;
    img.pixels[i * 3 + 2] = b;
  }
  return img;
}

// Grey blocks, a soft gradient and fine stripes: something for every local tool.
inline RgbImage textured(size_t w, size_t h) {
  RgbImage img = flat(w, h, 0, 0, 0);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const double gx = double(x) / double(w), gy = double(y) / double(h);
      // Cells 3 pixels wide and 5 tall alternate: x = 3, y = 0 gives (1 + 0) % 2 = 1, a stripe.
      const bool stripe = ((x / 3) + (y / 5)) % 2;
      // At the centre, off a stripe, v = 0.02 + 0.6 × 0.25 = 0.17.
      double v = 0.02 + 0.6 * gx * gy + (stripe ? 0.03 : 0.0);
      if (x > w / 2 && y < h / 3) v = 0.9;  // a bright sky
      float* p = img.at(x, y);
      p[0] = float(v * (stripe ? 1.15 : 1.05));
      p[1] = float(v);
      p[2] = float(v * 0.9);
    }
  return img;
}

inline RenderRequest float_request(PixelFormat format = PixelFormat::floatSdr) {
  RenderRequest r;
  r.format = format;
  return r;
}

// std::get throws std::bad_variant_access if the image holds the other pixel type.
inline const std::vector<float>& floats(const RenderedImage& img) { return std::get<std::vector<float>>(img.pixels); }
inline const std::vector<uint8_t>& bytes(const RenderedImage& img) { return std::get<std::vector<uint8_t>>(img.pixels); }

inline double mean_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  // Averages over a's size, so b must be at least as long; empty input gives 0 instead of dividing
  // by zero.
  return a.empty() ? 0 : sum / double(a.size());
}

}  // namespace pm::pipeline::test

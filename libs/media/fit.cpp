/*
 * Shrinks a three-float-per-pixel picture by separable area averaging. `area_spans` works out
 * once, for each output column and each output row, the first source pixel and the weight of each
 * pixel it covers. A horizontal pass then averages each source row into an `ow`×`h` buffer, and a
 * vertical pass averages those rows into `ow`×`oh`. Both passes split their rows across threads
 * through `parallel_for`, and each thread writes only its own rows.
 */
#include "media/fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel_for.h"

namespace pm {
namespace {

// For each output pixel, the source pixels it covers and their weights
// (summing to one).
struct Span {
  uint32_t first = 0;
  std::vector<float> weights;
};

// Worked example: in = 5, out = 2 gives a scale of 2.5; output 0 takes pixels 0, 1, 2 with weights
// 0.4, 0.4, 0.2, and output 1 takes pixels 2, 3, 4 with weights 0.2, 0.4, 0.4.
std::vector<Span> area_spans(uint32_t in, uint32_t out) {
  std::vector<Span> spans(out);
  const double scale = double(in) / out;
  for (uint32_t o = 0; o < out; ++o) {
    // `end` is clamped to `in` so that floating-point rounding cannot reach past the last source
    // pixel.
    const double begin = o * scale, end = std::min<double>(in, (o + 1) * scale);
    Span& s = spans[o];
    s.first = uint32_t(begin);
    for (uint32_t i = s.first; i < in && i < end; ++i) {
      // Covered length is the overlap of [i, i + 1) with [begin, end), divided below by the span's
      // width so the weights sum to one.
      const double covered = std::min<double>(end, i + 1) - std::max<double>(begin, i);
      s.weights.push_back(float(covered / (end - begin)));
    }
  }
  return spans;
}

}  // namespace

WorkingPicture fit_long_edge(WorkingPicture&& picture, uint32_t long_edge) {
  const uint32_t w = picture.width, h = picture.height;
  if (long_edge == 0 || std::max(w, h) <= long_edge) return std::move(picture);
  const double scale = double(long_edge) / std::max(w, h);
  // The long side gets `long_edge` exactly, and the other side is rounded and never below 1:
  // 6000×4000 to 1000 gives 1000×667; a square keeps both sides equal.
  const uint32_t ow = w >= h ? long_edge : std::max<uint32_t>(1, uint32_t(std::lround(w * scale)));
  const uint32_t oh = h > w ? long_edge : std::max<uint32_t>(1, uint32_t(std::lround(h * scale)));
  const std::vector<Span> across = area_spans(w, ow), down = area_spans(h, oh);

  // Rows first (each source row to ow pixels), then columns.
  std::vector<float> rows(size_t(ow) * h * 3);
  parallel_for(h, 16, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const float* in = picture.rgb.data() + y * w * 3;
      float* out = rows.data() + y * ow * 3;
      for (uint32_t x = 0; x < ow; ++x) {
        const Span& s = across[x];
        float r = 0, g = 0, b = 0;
        for (size_t k = 0; k < s.weights.size(); ++k) {
          const float* px = in + (s.first + k) * 3;
          r += s.weights[k] * px[0];
          g += s.weights[k] * px[1];
          b += s.weights[k] * px[2];
        }
        out[x * 3] = r;
        out[x * 3 + 1] = g;
        out[x * 3 + 2] = b;
      }
    }
  });
  WorkingPicture out;
  out.width = ow;
  out.height = oh;
  // Zeroed because the vertical pass accumulates with `+=`.
  out.rgb.assign(size_t(ow) * oh * 3, 0.0f);
  const size_t row_values = size_t(ow) * 3;
  parallel_for(oh, 16, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const Span& s = down[y];
      float* dst = out.rgb.data() + y * row_values;
      // Whole weighted intermediate rows are added at once, so the inner loop runs over contiguous
      // memory.
      for (size_t k = 0; k < s.weights.size(); ++k) {
        const float* src = rows.data() + (s.first + k) * row_values;
        const float wk = s.weights[k];
        for (size_t i = 0; i < row_values; ++i) dst[i] += wk * src[i];
      }
    }
  });
  return out;
}

}  // namespace pm

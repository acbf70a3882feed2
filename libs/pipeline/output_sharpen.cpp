#include "pipeline/output_sharpen.h"

#include <algorithm>

#include "base/parallel_for.h"

namespace pm::pipeline {
namespace {

// One pass of a box blur of window 2r + 1 along `count` samples `stride` apart,
// with the first and last sample repeated beyond the ends.
void box_pass(const float* in, float* out, size_t count, size_t stride, int radius) {
  const double scale = 1.0 / double(2 * radius + 1);
  const auto at = [&](ptrdiff_t i) { return in[size_t(std::clamp<ptrdiff_t>(i, 0, ptrdiff_t(count) - 1)) * stride]; };
  double sum = 0;  // doubles keep a long row's running sum from drifting
  for (ptrdiff_t i = -radius; i <= radius; ++i) sum += at(i);
  for (size_t i = 0; i < count; ++i) {
    out[i * stride] = float(sum * scale);
    sum += at(ptrdiff_t(i) + radius + 1) - at(ptrdiff_t(i) - radius);
  }
}

}  // namespace

SharpenKernel sharpen_kernel(SharpenMedium medium, SharpenStrength strength) {
  const float base = medium == SharpenMedium::screen ? 0.35f : medium == SharpenMedium::matte ? 0.6f : 0.5f;
  const float factor = strength == SharpenStrength::low ? 0.6f : strength == SharpenStrength::high ? 1.5f : 1.0f;
  return {base * factor, medium == SharpenMedium::matte ? 2 : 1};
}

void output_sharpen(std::vector<float>& samples, uint32_t width, uint32_t height, int channels, SharpenKernel kernel,
                    float ceiling) {
  if (width < 3 || height < 3 || kernel.strength == 0) return;
  const size_t w = width, h = height, n = size_t(channels);
  // One plane per colour channel: rows, then columns.
  std::vector<float> plane(w * h), rows(w * h), blur(w * h);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < w * h; ++i) plane[i] = samples[i * n + c];
    parallel_for(h, 16, [&](size_t begin, size_t end) {
      for (size_t y = begin; y < end; ++y) box_pass(&plane[y * w], &rows[y * w], w, 1, kernel.radius);
    });
    parallel_for(w, 64, [&](size_t begin, size_t end) {
      for (size_t x = begin; x < end; ++x) box_pass(&rows[x], &blur[x], h, w, kernel.radius);
    });
    for (size_t i = 0; i < w * h; ++i) {
      const float v = plane[i] + kernel.strength * (plane[i] - blur[i]);
      samples[i * n + c] = std::clamp(v, 0.0f, ceiling);
    }
  }
}

}  // namespace pm::pipeline

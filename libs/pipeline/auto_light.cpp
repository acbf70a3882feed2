/*
 * Samples the rendered picture's luminance and moves exposure so the median lands on
 * kTargetMedian. It then applies the same exposure change to the samples and adjusts Highlights,
 * Shadows, Whites and Blacks from how much clips, crushes or leaves range unused. Each slider
 * starts from its value in `current`, so the result builds on the existing settings.
 */
#include "pipeline/auto_light.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

constexpr double kTargetMedian = 0.16;  // a little below middle grey, as scenes mostly are
// A 24,000,000-pixel picture gets step 91, which is about 263,700 samples.
constexpr size_t kMaxSamples = 1 << 18;

double percentile(std::vector<float>& v, double q) {
  // Requires a non-empty v. k is the truncated q-position in sorted order, and nth_element
  // reorders v in place, so later calls see the same values in a different order.
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

}  // namespace

develop::Light auto_light(const RgbImage& shown, const develop::Light& current) {
  develop::Light out = current;
  const size_t n = shown.width * shown.height;
  if (n == 0 || shown.pixels.size() < n * 3) return out;
  const size_t step = std::max<size_t>(1, n / kMaxSamples);
  std::vector<float> y;
  y.reserve(n / step + 1);
  for (size_t i = 0; i < n; i += step) {
    const float* c = shown.pixels.data() + i * 3;
    // Rec. 709 weights are applied to decoded, linear channels, and samples with a non-finite
    // luminance are dropped.
    const double lum = 0.2126 * srgb_decode(c[0]) + 0.7152 * srgb_decode(c[1]) + 0.0722 * srgb_decode(c[2]);
    if (std::isfinite(lum)) y.push_back(float(std::clamp(lum, 0.0, 1.0)));
  }
  if (y.empty()) return out;

  // Exposure: the median to the target, at most 3 stops per application.
  const double median = std::max(percentile(y, 0.5), 1e-4);
  const double delta = std::clamp(std::log2(kTargetMedian / median), -3.0, 3.0);
  // Exposure is rounded to 0.05-stop steps. From exposure 0 with a median of 0.04, delta =
  // log2(0.16/0.04) = 2, which gives +2.00.
  out.exposure = std::clamp(std::round((current.exposure + delta) * 20) / 20, -5.0, 5.0);
  // The gain uses only the change actually made, after rounding and the ±5 clamp, so the end
  // statistics below reflect the new exposure.
  const float gain = float(std::exp2(out.exposure - current.exposure));
  for (float& v : y) v = std::min(v * gain, 1.0f);

  // The ends after that exposure: clipped highlights, crushed shadows, unused range.
  size_t clipped = 0, dark = 0;
  for (float v : y) {
    clipped += v >= 0.98f;
    dark += v < 0.01f;
  }
  const double clipped_share = double(clipped) / double(y.size()), dark_share = double(dark) / double(y.size());
  const double high = percentile(y, 0.995), low = percentile(y, 0.005);
  auto slider = [](double v) { return std::clamp(std::round(v), -100.0, 100.0); };
  // For example, 2% clipped samples lower Highlights by 8.
  if (clipped_share > 0.005) out.highlights = slider(current.highlights - 400 * clipped_share);
  if (dark_share > 0.02) out.shadows = slider(current.shadows + 300 * dark_share);
  if (high < 0.8) out.whites = slider(current.whites + (0.9 - high) * 100);
  if (low > 0.02) out.blacks = slider(current.blacks - (low - 0.005) * 400);
  return out;
}

}  // namespace pm::pipeline

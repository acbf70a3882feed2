// The raw colour stage on a 12-megapixel frame: white balance, highlight
// reconstruction and the camera matrix; and auto white balance.
#include <benchmark/benchmark.h>

#include <cmath>

#include "color/locus.h"
#include "rawcolor/auto_white_balance.h"
#include "rawcolor/colour_stage.h"
#include "rawcolor/highlights.h"
#include "rawcolor/spectral_table.h"

namespace {

// Smooth colour gradients with a blown-out sun in the middle.
pm::RgbImage frame(size_t w, size_t h) {
  // Three floats per pixel, which `at(x, y)` returns a pointer to.
  pm::RgbImage img{w, h, std::vector<float>(w * h * 3)};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const double dx = double(x) / double(w) - 0.5, dy = double(y) / double(h) - 0.5;
      // At the centre dx = dy = 0 gives 0.04 / 0.01 = 4, so all three channels clip to 1 there; at
      // a corner (dx² + dy² = 0.5) it falls to about 0.078.
      const float sun = float(0.04 / (dx * dx + dy * dy + 0.01));
      float* p = img.at(x, y);
      p[0] = std::min(1.0f, 0.3f * float(x) / float(w) + sun * 0.5f);
      p[1] = std::min(1.0f, 0.4f * float(y) / float(h) + sun * 0.6f);
      p[2] = std::min(1.0f, 0.2f + sun * 0.3f);
    }
  return img;
}

void BM_ColourStage(benchmark::State& state) {
  const pm::RgbImage source = frame(4000, 3000);
  pm::ColorSource cs = pm::color_source_of(*pm::spectral_matrices("Canon", "EOS R5"));
  // The multipliers are set by hand so the as-shot white below comes from these values.
  cs.maker_multipliers = pm::Vec3{2.1, 1.0, 1.5};
  // Computed once, outside the loop, so the timed part is the stage alone.
  const pm::Xy white = pm::as_shot_white(cs);
  for (auto _ : state) {
    // Each pass starts from the unprocessed frame; this copy is inside the timed loop and counts
    // in the result.
    pm::RgbImage img = source;
    benchmark::DoNotOptimize(pm::apply_colour_stage(img, cs, white, {}).highlights_rebuilt);
  }
}
BENCHMARK(BM_ColourStage)->Unit(benchmark::kMillisecond);

void BM_HighlightReconstruction(benchmark::State& state) {
  const pm::RgbImage source = frame(4000, 3000);
  for (auto _ : state) {
    pm::RgbImage img = source;
    // The same multipliers as the colour stage benchmark, on the same frame.
    benchmark::DoNotOptimize(pm::reconstruct_highlights(img, {2.1f, 1.0f, 1.5f}, 0.99f, {1, 1, 1}));
  }
}
BENCHMARK(BM_HighlightReconstruction)->Unit(benchmark::kMillisecond);

void BM_AutoWhiteBalance(benchmark::State& state) {
  const pm::RgbImage img = frame(4000, 3000);
  pm::WhiteBalanceSource photo;
  // Only the temperature is read, to keep the call's result live.
  for (auto _ : state) benchmark::DoNotOptimize(pm::auto_white_balance(img, photo, {6500, 0}).temperature);
}
BENCHMARK(BM_AutoWhiteBalance)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Chromatic fringes on a 24-megapixel picture: the global defringe pass
// (purple and green at once, the edge window of a 6,000-pixel long side) and
// the estimate of the chromatic-aberration scales.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "pipeline/defringe.h"

namespace {

constexpr size_t kWidth = 6000, kHeight = 4000;

// Blocks of light and dark greys with purple and green rims on some of their
// edges, a sky, and noise; red and blue are magnified slightly about the centre.
const pm::RgbImage& picture() {
  static const pm::RgbImage image = [] {
    pm::RgbImage img{kWidth, kHeight, std::vector<float>(kWidth * kHeight * 3)};
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    auto grey = [](double x, double y) {
      if (y < kHeight / 4.0) return 0.8;
      const bool block = (static_cast<int>(x / 300) + static_cast<int>(y / 200)) % 2 != 0;
      return block ? 0.6 : 0.04;
    };
    for (size_t y = 0; y < kHeight; ++y)
      for (size_t x = 0; x < kWidth; ++x) {
        const double dx = double(x) + 0.5 - cx, dy = double(y) + 0.5 - cy;
        float* p = img.at(x, y);
        p[0] = static_cast<float>(grey(cx + dx / 1.0008, cy + dy / 1.0008));
        p[1] = static_cast<float>(grey(cx + dx, cy + dy));
        p[2] = static_cast<float>(grey(cx + dx / 0.9993, cy + dy / 0.9993));
        // Rims: purple left of the blocks' edges, green right of them.
        const size_t in_block = x % 300;
        if (in_block < 3) {
          p[0] += 0.15f;
          p[2] += 0.3f;
        } else if (in_block >= 297) {
          p[1] += 0.12f;
        }
        for (int c = 0; c < 3; ++c) p[c] = std::max(0.0f, p[c] + noise(rng));
      }
    return img;
  }();
  return image;
}

void BM_Defringe24MP(benchmark::State& state) {
  pm::pipeline::DefringeParams params;
  params.purple_amount = 8;
  params.green_amount = 4;
  for (auto _ : state) {
    state.PauseTiming();
    pm::RgbImage image = picture();
    state.ResumeTiming();
    pm::pipeline::defringe(image, params, kWidth);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

void BM_EstimateCaScales24MP(benchmark::State& state) {
  for (auto _ : state) {
    const auto scales = pm::pipeline::estimate_ca_scales(picture());
    benchmark::DoNotOptimize(scales);
    state.counters["scale_red"] = scales[0];
    state.counters["scale_blue"] = scales[1];
  }
}

BENCHMARK(BM_Defringe24MP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EstimateCaScales24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

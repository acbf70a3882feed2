// Rendering speed on a generated 24-megapixel raw, decoded once (demosaic and
// camera colour at the as-shot white): the full render at full size, the
// draft at 1,920 px, and the draft re-render after an exposure change only,
// whose planes come from the cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "raw/develop.h"
#include "raw/raw_decode.h"
#include "rawcolor/colour_stage.h"
#include "rawcolor/dng_profile.h"
#include "pipeline/render.h"
#include "vendor_writers.h"

namespace {

constexpr uint32_t kWidth = 6016, kHeight = 4000;

// A landscape-like mosaic: a bright sky, a gradient, blocks and sensor noise.
std::vector<uint16_t> scene() {
  std::vector<uint16_t> v(size_t(kWidth) * kHeight);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      float base = y < kHeight / 3 ? 3200.0f : 120.0f + 2000.0f * float(x) / kWidth * float(y) / kHeight +
                                                  ((x / 200 + y / 150) % 2) * 300.0f;
      if ((x & 1) == (y & 1)) base *= 1.2f;  // greens
      v[size_t(y) * kWidth + x] = uint16_t(std::clamp(base + noise(rng), 0.0f, 4095.0f));
    }
  return v;
}

pm::pipeline::RenderContext& context() {
  static pm::pipeline::RenderContext ctx = [] {
    const auto bytes = pm::test::write_plain_cfa({"SAMSUNG", "NX300", kWidth, kHeight, 12, 1, true, true}, scene());
    auto raw = pm::decode_raw(bytes);
    if (!raw) std::abort();
    auto rgb = pm::develop_mosaic(raw.value(), 2);
    if (!rgb) std::abort();
    pm::RgbImage image;
    image.width = rgb->width;
    image.height = rgb->height;
    image.pixels = std::move(rgb->rgb);
    const pm::ChosenColorSource chosen =
        pm::choose_color_source(pm::dng_color_source(raw->color), raw->make, raw->model, "bench.srw");
    pm::apply_colour_stage(image, chosen.source, pm::as_shot_white(chosen.source), {});
    pm::pipeline::RenderContext c{std::make_shared<const pm::RgbImage>(std::move(image)), {}, pm::pipeline::PlaneCache()};
    c.descriptor.scene_referred = true;
    c.descriptor.white_balance.raw_sensor = true;
    return c;
  }();
  return ctx;
}

// A typical edit: tone, local tone and a little texture.
pm::develop::DevelopSettings edited() {
  pm::develop::DevelopSettings s;
  s.light.exposure = 0.3;
  s.light.contrast = 15;
  s.light.highlights = -40;
  s.light.shadows = 30;
  s.effects.clarity = 15;
  s.effects.texture = 10;
  s.detail.sharpen_amount = 40;
  return s;
}

// The same edit with the colour tools in use: every pixel then goes through Oklab,
// its hue and the bands.
pm::develop::DevelopSettings colour_edited() {
  pm::develop::DevelopSettings s = edited();
  s.color.vibrance = 20;
  s.color.saturation = 5;
  s.mixer.bands[2].hue = 10;
  s.mixer.bands[4].sat = -15;
  s.mixer.bands[5].lum = 10;
  s.grading.shadows.hue = 220;
  s.grading.shadows.sat = 20;
  return s;
}

void run(benchmark::State& state, pm::pipeline::Quality quality, uint32_t long_edge, bool vary_exposure,
         bool colour = false) {
  auto& ctx = context();
  pm::pipeline::RenderRequest request;
  request.quality = quality;
  request.width = request.height = long_edge;
  pm::develop::DevelopSettings s = colour ? colour_edited() : edited();
  int step = 0;
  for (auto _ : state) {
    if (vary_exposure) {
      s.light.exposure = 0.3 + 0.01 * (++step % 50);
    } else {
      state.PauseTiming();
      ctx.cache.clear();
      state.ResumeTiming();
    }
    auto out = pm::pipeline::render(ctx, s, request);
    if (!out) {
      state.SkipWithError(out.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->pixels);
  }
}

void BM_FullRender(benchmark::State& state) { run(state, pm::pipeline::Quality::full, 0, false); }
void BM_DraftRender1920(benchmark::State& state) { run(state, pm::pipeline::Quality::draft, 1920, false); }
void BM_DraftExposureRerender1920(benchmark::State& state) { run(state, pm::pipeline::Quality::draft, 1920, true); }
void BM_DraftExposureRerenderWithColourTools1920(benchmark::State& state) {
  run(state, pm::pipeline::Quality::draft, 1920, true, true);
}

// The page's performance script on the same picture: a slider drag of ten
// exposure drafts at 1,920 px from a cold cache, then the full render on
// release. Reported per drag; the counters give the parts.
void BM_SliderDragThenRelease(benchmark::State& state) {
  auto& ctx = context();
  pm::pipeline::RenderRequest draft, full;
  draft.quality = pm::pipeline::Quality::draft;
  draft.width = draft.height = 1920;
  full.quality = pm::pipeline::Quality::full;
  pm::develop::DevelopSettings s = edited();
  double drafts_ms = 0, release_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ctx.cache.clear();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= 10; ++step) {
      s.light.exposure = 0.1 * step;
      auto out = pm::pipeline::render(ctx, s, draft);
      if (!out) return state.SkipWithError(out.error().text.c_str());
      benchmark::DoNotOptimize(out->pixels);
    }
    const auto released = std::chrono::steady_clock::now();
    auto out = pm::pipeline::render(ctx, s, full);
    if (!out) return state.SkipWithError(out.error().text.c_str());
    benchmark::DoNotOptimize(out->pixels);
    drafts_ms += std::chrono::duration<double, std::milli>(released - start).count();
    release_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
  }
  state.counters["slider_draft_mean_ms"] = drafts_ms / 10 / double(state.iterations());
  state.counters["release_full_ms"] = release_ms / double(state.iterations());
}

BENCHMARK(BM_FullRender)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SliderDragThenRelease)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DraftRender1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftExposureRerender1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftExposureRerenderWithColourTools1920)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

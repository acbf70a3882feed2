// Masks on a 24-megapixel picture: three masks (a radial, a linear gradient
// intersected with a colour range, a brush of 200 strokes) rendered at draft
// 1,920 px and at full size from a cold cache, and a draft re-render after one
// stroke is added to the brush.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "develop/masks.h"
#include "pipeline/render.h"

namespace {

// Six thousand by four thousand pixels make the 24,000,000-pixel picture that every render in this
// file starts from.
constexpr size_t kWidth = 6000, kHeight = 4000;

pm::pipeline::RenderContext& context() {
  // Built once on the first call and shared by every benchmark, so the 24 MP fill is never timed.
  // The top third is a flat 0.7 with red scaled by 0.7 and blue by 1.3. Below it, a left-to-right
  // ramp from 0.05 to 0.45 adds 0.05 on alternating 200×150 px blocks. For example, at x=3000,
  // y=3000: 0.05 + 0.4·0.5 + ((15+20)%2)·0.05 = 0.30. The seeded noise (sigma 0.01) is the same on
  // every run.
  static pm::pipeline::RenderContext ctx = [] {
    pm::RgbImage img{kWidth, kHeight, std::vector<float>(kWidth * kHeight * 3)};
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (size_t y = 0; y < kHeight; ++y)
      for (size_t x = 0; x < kWidth; ++x) {
        float* p = img.at(x, y);
        const float v = y < kHeight / 3 ? 0.7f : 0.05f + 0.4f * float(x) / kWidth + ((x / 200 + y / 150) % 2) * 0.05f;
        p[0] = v * (y < kHeight / 3 ? 0.7f : 1.1f) + noise(rng);
        p[1] = v + noise(rng);
        p[2] = v * (y < kHeight / 3 ? 1.3f : 0.8f) + noise(rng);
      }
    // The image is held by a shared const pointer, and the plane cache starts empty; each
    // benchmark decides when it is cleared.
    return pm::pipeline::RenderContext{std::make_shared<const pm::RgbImage>(std::move(img)), {}, pm::pipeline::PlaneCache()};
  }();
  return ctx;
}

pm::develop::BrushStroke stroke(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.05, 0.95);
  pm::develop::BrushStroke st;
  double x = u(rng), y = u(rng);
  for (int k = 0; k < 12; ++k) st.points.push_back({x += 0.01, y += 0.004});
  st.size = 0.02;
  return st;
}

std::vector<pm::develop::Mask> three_masks() {
  using namespace pm::develop;
  Mask radial{1, "Radial", true, false, {{std::nullopt, MaskOp::add, false, RadialShape{{0.4, 0.5}, 0.25, 0.2, 10, 50, false}}}, {}, 0};
  radial.adjust.exposure = 0.7;
  radial.adjust.clarity = 30;
  // The colour range is intersected with the linear gradient, so this mask's plane is the gradient
  // only where the colour range also matches.
  Mask sky{2, "Sky", true, false,
           {{std::nullopt, MaskOp::add, false, LinearShape{{0.5, 0}, {0.5, 0.4}}},
            {std::nullopt, MaskOp::intersect, false, ColorRangeShape{{{0.6, -0.02, -0.08}}, 60}}},
           {}, 0};
  sky.adjust.saturation = 30;
  sky.adjust.dehaze = 20;
  // A fixed seed makes every call return the same 200 strokes. The stroke-adding benchmark draws
  // its extra strokes from a separate generator.
  std::mt19937 rng(3);
  BrushShape brush;
  for (int i = 0; i < 200; ++i) brush.strokes.push_back(stroke(rng));
  Mask painted{3, "Brush", true, false, {{std::nullopt, MaskOp::add, false, brush}}, {}, 0};
  painted.adjust.shadows = 40;
  painted.adjust.texture = 20;
  return {radial, sky, painted};
}

void render_masks(benchmark::State& state, pm::pipeline::Quality quality, uint32_t long_edge, bool with_masks = true) {
  auto& ctx = context();
  pm::pipeline::RenderRequest request;
  request.quality = quality;
  request.width = request.height = long_edge;
  pm::develop::DevelopSettings s;
  if (with_masks) s.masks = pm::develop::masks_to_json(three_masks());
  for (auto _ : state) {
    // The cache is cleared with timing paused, so each timed render starts cold and the clearing
    // is not counted.
    state.PauseTiming();
    ctx.cache.clear();
    state.ResumeTiming();
    auto out = pm::pipeline::render(ctx, s, request);
    // On the first failed render, the benchmark is marked skipped and the loop ends.
    if (!out) return state.SkipWithError(out.error().text.c_str());
    benchmark::DoNotOptimize(out->pixels);
  }
}

// Full quality is asked for with a long edge of 0; the draft renders ask for 1,920.
void BM_MasksFullRender(benchmark::State& state) { render_masks(state, pm::pipeline::Quality::full, 0); }
void BM_MasksDraftRender1920(benchmark::State& state) { render_masks(state, pm::pipeline::Quality::draft, 1920); }
// The same renders without masks, for what the masks add.
void BM_NoMasksFullRender(benchmark::State& state) { render_masks(state, pm::pipeline::Quality::full, 0, false); }
void BM_NoMasksDraftRender1920(benchmark::State& state) {
  render_masks(state, pm::pipeline::Quality::draft, 1920, false);
}

// The other masks' planes and the auxiliary planes stay cached; the brush
// mask's plane is made again with one more stroke.
void BM_MasksAddStrokeDraft1920(benchmark::State& state) {
  auto& ctx = context();
  pm::pipeline::RenderRequest request;
  request.quality = pm::pipeline::Quality::draft;
  request.width = request.height = 1920;
  std::vector<pm::develop::Mask> masks = three_masks();
  pm::develop::DevelopSettings s;
  s.masks = pm::develop::masks_to_json(masks);
  // One untimed render fills the cache, so the timed loop measures only the re-render after the
  // brush changes.
  ctx.cache.clear();
  if (!pm::pipeline::render(ctx, s, request)) return state.SkipWithError("first render failed");
  std::mt19937 rng(9);
  for (auto _ : state) {
    state.PauseTiming();
    // The third mask's only component is the brush; std::get throws if its shape is anything else.
    // Strokes accumulate, so the tenth iteration renders 210 of them.
    std::get<pm::develop::BrushShape>(masks[2].components[0].shape).strokes.push_back(stroke(rng));
    // The masks are serialised again with timing paused, so only the render is measured.
    s.masks = pm::develop::masks_to_json(masks);
    state.ResumeTiming();
    auto out = pm::pipeline::render(ctx, s, request);
    if (!out) return state.SkipWithError(out.error().text.c_str());
    benchmark::DoNotOptimize(out->pixels);
  }
}

}  // namespace

BENCHMARK(BM_MasksFullRender)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MasksDraftRender1920)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoMasksFullRender)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NoMasksDraftRender1920)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MasksAddStrokeDraft1920)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();

// Vendor raw decoding speed: a generated 24-megapixel file per format and
// coding (written once by the test-only writers), decoded whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "raw/raw_decode.h"
#include "vendor_writers.h"

namespace {

// 6016 × 4000 is 24,064,000 samples. The same product is the per-iteration pixel count behind the
// MP/s counter.
constexpr uint32_t kWidth = 6016, kHeight = 4000;  // width a multiple of 32 for Sony's blocks

// A smooth scene with sensor-like noise below `limit`.
std::vector<uint16_t> scene(uint32_t limit) {
  // This holds one 16-bit sample per pixel, about 48 MB per scene.
  std::vector<uint16_t> v(size_t(kWidth) * kHeight);
  // The fixed seed makes every call with the same limit return identical samples, so each
  // generated file is the same from run to run.
  std::mt19937 rng(7);
  // The noise spread scales with the limit: for 16384 it is about 23.4, and for 4096 about 5.9.
  std::normal_distribution<float> noise(0.0f, float(limit) / 700);
  const float top = float(limit) * 0.6f;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The base is a floor of 4% of the limit, plus a gradient that reaches 60% at the
      // bottom-right corner, plus 15% on alternate 400 × 300 blocks. Its peak is therefore 79% of
      // the limit, and only noise can reach the clamp's bounds. At x = 0, y = 0 with limit 4096,
      // the base is 163.84.
      float base = float(limit) * 0.04f + top * float(x) / kWidth * float(y) / kHeight +
                   ((x / 400 + y / 300) % 2) * float(limit) * 0.15f;
      // Clamping to limit − 1 keeps a 4096 scene within 0..4095, and the cast truncates the
      // fraction.
      v[size_t(y) * kWidth + x] = uint16_t(std::clamp(base + noise(rng), 0.0f, float(limit - 1)));
    }
  return v;
}

// The map is static, so it is built on first call, and each generator runs only when file asks for
// it. Its sorted keys fix the order in which the benchmarks are registered.
const std::map<std::string, std::function<std::vector<uint8_t>()>>& makers() {
  using namespace pm::test;
  static const std::map<std::string, std::function<std::vector<uint8_t>()>> m = {
      {"cr2-ljpeg-slices",
       [] {
         Cr2Spec s;
         s.width = kWidth, s.height = kHeight, s.bits = 14, s.slices = {2, 2000, 2016};
         return write_cr2(s, scene(16384));
       }},
      {"nef-lossless-14",
       [] {
         NefSpec s;
         s.width = kWidth, s.height = kHeight, s.bits = 14, s.vpred = 2048;
         return write_nef(s, scene(16384));
       }},
      {"nef-uncompressed-14",
       [] {
         NefSpec s;
         s.width = kWidth, s.height = kHeight, s.bits = 14, s.compression = 1;
         return write_nef(s, scene(16384));
       }},
      {"arw-compressed",
       [] {
         ArwSpec s;
         s.width = kWidth, s.height = kHeight;
         // The compressed variant's samples stay below 2048, unlike the 16384 range of the
         // uncompressed one.
         return write_arw(s, scene(2048));
       }},
      {"arw-uncompressed",
       [] {
         ArwSpec s;
         s.width = kWidth, s.height = kHeight, s.compressed = false;
         return write_arw(s, scene(16384));
       }},
      {"orf-12-packed",
       [] {
         OrfSpec s;
         s.width = kWidth, s.height = kHeight;
         return write_orf(s, scene(4096));
       }},
      {"pef-huffman-12",
       [] {
         PefSpec s;
         s.width = kWidth, s.height = kHeight;
         return write_pef(s, scene(4096));
       }},
      {"raf-uncompressed-14",
       [] {
         RafSpec s;
         s.width = kWidth, s.height = kHeight;
         return write_raf(s, scene(16384));
       }},
      {"mrw-12-packed",
       [] {
         MrwSpec s;
         s.width = kWidth, s.height = kHeight;
         return write_mrw(s, scene(4096));
       }},
      {"rw2-format-8",
       [] {
         Rw2Spec s;
         s.width = kWidth, s.height = kHeight;
         return write_rw2(s, scene(16384));
       }},
      {"rw2-uncompressed-16",
       [] {
         Rw2Spec s;
         s.width = kWidth, s.height = kHeight, s.format8 = false;
         return write_rw2(s, scene(16384));
       }},
      {"srw-12-packed", [] { return write_plain_cfa({"SAMSUNG", "NX300", kWidth, kHeight, 12, 1, true, true}, scene(4096)); }},
      {"erf-12", [] { return write_plain_cfa({"SEIKO EPSON CORP.", "R-D1", kWidth, kHeight, 12, 32769, false, true}, scene(4096)); }},
      {"mef-12-packed",
       [] { return write_plain_cfa({"Mamiya-OP Co.,Ltd.", "ZD", kWidth, kHeight, 12, 1, true, false}, scene(4096)); }},
      {"kodak-ljpeg-curve",
       [] {
         KodakSpec s;
         s.width = kWidth, s.height = kHeight;
         // The curve has 256 increasing entries: i = 0 gives 0, i = 128 gives 128 + 963 = 1091,
         // and i = 255 gives 4080. scene(256) keeps samples within 0..255, matching the entry
         // count.
         for (uint32_t i = 0; i < 256; ++i) s.curve.push_back(uint16_t(i + i * i * 15 / 255));
         return write_kodak(s, scene(256));
       }},
  };
  return m;
}

// The cache fills on the first request for a name, and later calls return the same bytes.
// makers().at throws for a name with no generator.
const std::vector<uint8_t>& file(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, makers().at(name)()).first;
  return it->second;
}

void BM_Decode(benchmark::State& state, const std::string& name) {
  // Fetching the bytes before the timed loop keeps file generation out of the measurement.
  const auto& bytes = file(name);
  for (auto _ : state) {
    auto raw = pm::decode_raw(bytes);
    if (!raw) {
      // A failed decode marks this benchmark as errored and ends it, so the remaining iterations
      // are not run.
      state.SkipWithError(raw.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(raw->samples16.data());
  }
  // An iteration-invariant rate is multiplied by the iteration count and divided by elapsed time.
  // For example, 10 iterations in 2 s give 24.064 × 10 / 2 ≈ 120 MP/s.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The lambda runs during static initialisation, before main, and registers one "Decode/<name>"
// benchmark per generator.
const bool registered = [] {
  for (const auto& [name, make] : makers())
    benchmark::RegisterBenchmark(("Decode/" + name).c_str(), BM_Decode, name)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();

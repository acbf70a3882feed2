// Raw decoding speed: a generated 24-megapixel 14-bit DNG, lossless JPEG in
// tiles and in strips and uncompressed, decoded whole (strips and tiles spread
// over parallel_for) and through the lossless JPEG decoder alone on one
// thread; demosaic time per method.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>

#include "dng_writer.h"
#include "raw/demosaic.h"
#include "raw/linearise.h"
#include "raw/lossless_jpeg.h"
#include "raw/raw_decode.h"
#include "tiff/tiff.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

// A smooth scene with sensor-like noise, 14 bits.
const std::vector<uint16_t>& scene() {
  // A diagonal ramp, 600 + 9000·(x/W)·(y/H), plus 2500 on alternating 400×300 blocks and noise
  // with sigma 24, is clamped to 0–16383, the 14-bit range. For example, at x=3000, y=2000: 600 +
  // 2250 + 2500 = 5350 before noise.
  static const std::vector<uint16_t> s = [] {
    std::vector<uint16_t> v(size_t(kWidth) * kHeight);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 24.0f);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        float base = 600.0f + 9000.0f * float(x) / kWidth * float(y) / kHeight + ((x / 400 + y / 300) % 2) * 2500.0f;
        v[size_t(y) * kWidth + x] = uint16_t(std::clamp(base + noise(rng), 0.0f, 16383.0f));
      }
    return v;
  }();
  return s;
}

// Each variant's file is written once and kept in a static map. References into a std::map stay
// valid when later variants are added. Any name other than the two ljpeg ones yields the
// uncompressed file.
const std::vector<uint8_t>& dng(const std::string& variant) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(variant);
  if (it != cache.end()) return it->second;
  pm::test::DngSpec d;
  d.width = kWidth;
  d.height = kHeight;
  d.bits = 14;
  if (variant == "ljpeg-tiles") {
    // The two ljpeg variants differ only in layout. By the TIFF tiling rules, 256×256 tiles over
    // 6000×4000 make 24×16 = 384 chunks, while 256-row strips make 16.
    d.compression = 7, d.tile_width = 256, d.tile_height = 256, d.ljpeg_components = 2;
  } else if (variant == "ljpeg-strips") {
    d.compression = 7, d.rows_per_strip = 256, d.ljpeg_components = 2;
  } else {
    // The uncompressed file stores 16 bits per sample, although the scene uses only 14 of them.
    d.bits = 16, d.rows_per_strip = 256;
  }
  return cache[variant] = pm::test::write_dng(d, scene());
}

// A rate counter divides 24 megapixels times the iteration count by the elapsed time. For example,
// 10 iterations in 2 s gives 120 MP/s.
void report(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeDng(benchmark::State& state, const std::string& variant) {
  const auto& bytes = dng(variant);
  for (auto _ : state) {
    auto raw = pm::decode_raw(bytes);
    if (!raw) state.SkipWithError(raw.error().text().c_str());
    benchmark::DoNotOptimize(raw);
  }
  report(state);
}
BENCHMARK_CAPTURE(BM_DecodeDng, ljpeg_tiles_parallel, std::string("ljpeg-tiles"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeDng, ljpeg_strips_parallel, std::string("ljpeg-strips"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeDng, uncompressed_parallel, std::string("uncompressed"))->Unit(benchmark::kMillisecond);

// The lossless JPEG streams of the tiled file, decoded one after another on one thread.
void BM_LosslessJpegSingleThread(benchmark::State& state, const std::string& variant) {
  const auto& bytes = dng(variant);
  auto file = pm::tiff::read_tiff(bytes);
  // The raw image is taken from the first child IFD of the first IFD, where this test file's
  // layout puts it.
  const pm::tiff::Ifd& raw_ifd = file->ifds[0].children[0];
  // Each chunk's offset and byte count are bounds-checked against the file size. Each chunk is
  // then decoded as its own stream below.
  auto chunks = pm::tiff::image_chunks(raw_ifd, bytes.size());
  for (auto _ : state) {
    for (const auto& c : *chunks) {
      auto frame = pm::decode_lossless_jpeg(std::span(bytes).subspan(c.offset, c.byte_count), uint64_t(1) << 26);
      if (!frame) state.SkipWithError(frame.error().text().c_str());
      benchmark::DoNotOptimize(frame);
    }
  }
  report(state);
}
BENCHMARK_CAPTURE(BM_LosslessJpegSingleThread, tiles, std::string("ljpeg-tiles"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LosslessJpegSingleThread, strips, std::string("ljpeg-strips"))->Unit(benchmark::kMillisecond);

void BM_Demosaic(benchmark::State& state, pm::DemosaicQuality quality) {
  // Decoding and linearising happen once, outside any timing, so each iteration measures
  // demosaicing alone.
  static const pm::LinearMosaic mosaic = [] {
    auto raw = pm::decode_raw(dng("uncompressed"));
    return std::move(pm::linearise(*raw).value());
  }();
  for (auto _ : state) benchmark::DoNotOptimize(pm::demosaic(mosaic, quality));
  report(state);
}
// The fast quality is registered as bilinear and the full quality as ahd.
BENCHMARK_CAPTURE(BM_Demosaic, bilinear, pm::DemosaicQuality::fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Demosaic, ahd, pm::DemosaicQuality::full)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

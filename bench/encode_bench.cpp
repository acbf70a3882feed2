// JPEG encoding of one 24 MP rendered picture (demonstration scene 1 through
// the rendering pipeline with default settings, 8-bit sRGB, with grain of
// about two levels added as a photo's sensor noise would): our encoder at
// quality 90 4:4:4 on every core and on one thread, beside cjpeg at the same
// quality and sampling with the standard tables and with -optimize, run as
// processes over a PPM written once (so their figures include starting the
// program and reading the PPM). Each reports megapixels per second, the file
// size and the PSNR of the file's pixels, decoded by libjpeg, against the source.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <jpeglib.h>

#include "base/parallel_for.h"
#include "codecs/encode_jpeg.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"

namespace {

namespace fs = std::filesystem;
using namespace pm;
using Bytes = std::vector<uint8_t>;

// 24 megapixels, the size given to both the scene and the render request.
constexpr uint32_t kWidth = 6000, kHeight = 4000;

struct Picture {
  uint32_t width = 0, height = 0;
  Bytes rgb;
};

const Picture& picture() {
  // Rendered once per process and shared by every benchmark; the first caller pays for it, and
  // each benchmark calls it before its timed loop.
  static const Picture p = [] {
    auto scene = pipeline::demo_scene(1, kWidth);
    if (!scene) std::abort();
    pipeline::SourceDescriptor descriptor;
    descriptor.scene_referred = true;
    pipeline::RenderRequest request;
    request.width = kWidth;
    request.height = kHeight;
    auto rendered = pipeline::render(scene.value(), descriptor, develop::DevelopSettings{}, request);
    if (!rendered) std::abort();
    // The rendered pixels are taken as 8-bit RGBA, four bytes per pixel.
    const auto& rgba = std::get<std::vector<uint8_t>>(rendered->pixels);
    Picture out{rendered->width, rendered->height, Bytes(size_t(rendered->width) * rendered->height * 3)};
    std::mt19937 rng(5);
    std::normal_distribution<float> grain(0.0f, 2.0f);
    // Drops alpha and adds Gaussian grain with a fixed seed, so every run encodes the same bytes;
    // the +0.5 rounds before the cast truncates, e.g. 100 + 1.3 + 0.5 = 101.8 gives 101.
    for (size_t i = 0, n = size_t(out.width) * out.height; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        out.rgb[i * 3 + size_t(c)] = uint8_t(std::clamp(float(rgba[i * 4 + size_t(c)]) + grain(rng) + 0.5f, 0.0f, 255.0f));
    return out;
  }();
  return p;
}

struct DecodeErrors {
  // Must stay the first member: error_exit casts the jpeg_error_mgr pointer that libjpeg holds
  // back to DecodeErrors.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's error handler, which would end the process, with a jump back to decode_into's
// setjmp.
[[noreturn]] void error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump, 1); }

// libjpeg's pixels of a JPEG file, RGB; empty when it can't be read.
bool decode_into(const Bytes& jpeg, Bytes& rgb) {
  jpeg_decompress_struct cinfo;
  DecodeErrors err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  // Non-zero only when error_exit jumps back here; the decompressor is destroyed and the caller
  // gets false.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // Sized for three bytes per pixel; a one-channel file decodes to fewer bytes and then fails the
  // size check in psnr_against_source.
  rgb.resize(size_t(cinfo.output_width) * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is decoded straight into its place in `rgb`.
    JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

double psnr_against_source(const Bytes& jpeg) {
  Bytes rgb;
  const Bytes& source = picture().rgb;
  // Zero stands for a file that could not be decoded or whose size differs from the source.
  if (!decode_into(jpeg, rgb) || rgb.size() != source.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < rgb.size(); ++i) sum += (double(rgb[i]) - source[i]) * (double(rgb[i]) - source[i]);
  // 10·log10(255² / mean squared error) over every channel of every pixel; a mean squared error of
  // 4 gives about 42.1 dB.
  return 10 * std::log10(255.0 * 255.0 * double(rgb.size()) / sum);
}

void report(benchmark::State& state, const Bytes& jpeg) {
  const double mp = double(picture().width) * picture().height / 1e6;
  // kIsRate divides by the elapsed time, so megapixels times iterations yields megapixels per
  // second.
  state.counters["MP_per_s"] = benchmark::Counter(mp * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(jpeg.size());
  // The size and PSNR are of the last iteration's output.
  state.counters["PSNR_dB"] = psnr_against_source(jpeg);
}

void ours(benchmark::State& state, bool parallel) {
  const Picture& p = picture();
  codecs::JpegEncodeOptions options;
  options.quality = 90;
  options.parallel = parallel;
  Bytes jpeg;
  for (auto _ : state) {
    // Every iteration encodes from scratch, with three channels and no metadata.
    auto encoded = codecs::encode_jpeg(codecs::JpegPixels{p.rgb, p.width, p.height, 3}, options, codecs::JpegMetadata{});
    if (!encoded) {
      // A failed encode stops this benchmark with the codec's message; nothing is reported.
      state.SkipWithError(codecs::message(encoded.error()).c_str());
      return;
    }
    jpeg = std::move(encoded.value());
  }
  // With `parallel` the thread count is parallel_threads(), otherwise one.
  state.counters["threads"] = parallel ? double(parallel_threads()) : 1;
  report(state, jpeg);
}

void BM_OursQ90Full(benchmark::State& s) { ours(s, true); }
void BM_OursQ90FullOneThread(benchmark::State& s) { ours(s, false); }
BENCHMARK(BM_OursQ90Full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursQ90FullOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

fs::path scratch() {
  // A folder named by the process id, holding the PPM written on first use, before the first cjpeg
  // timed loop.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("pm_encode_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    const Picture& p = picture();
    std::ofstream ppm(d / "source.ppm", std::ios::binary);
    // A binary RGB header with a maximum of 255, then the raw bytes.
    ppm << "P6\n" << p.width << " " << p.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
    return d;
  }();
  return dir;
}

void cjpeg(benchmark::State& state, const std::string& flags) {
  // The tool is looked up through the shell; without it the benchmark is skipped.
  if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("cjpeg is not installed (Debian libjpeg-turbo-progs)");
    return;
  }
  const fs::path in = scratch() / "source.ppm", out = scratch() / "cjpeg.jpg";
  // -sample 1x1 gives 4:4:4, matching our encoder's runs.
  const std::string command = "cjpeg -quality 90 -sample 1x1 " + flags + " -outfile " + out.string() + " " + in.string();
  // Each iteration is a whole shell and cjpeg process, so its time includes starting them and
  // reading the PPM.
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cjpeg failed");
      return;
    }
  std::ifstream f(out, std::ios::binary);
  // Reports on the file the last run wrote.
  report(state, Bytes(std::istreambuf_iterator<char>(f), {}));
}

void BM_CjpegQ90Full(benchmark::State& s) { cjpeg(s, ""); }
void BM_CjpegQ90FullOptimize(benchmark::State& s) { cjpeg(s, "-optimize"); }
BENCHMARK(BM_CjpegQ90Full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CjpegQ90FullOptimize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The scratch name is rebuilt from the process id; the error code keeps a folder that was never
  // made from throwing.
  fs::remove_all(fs::temp_directory_path() / ("pm_encode_bench_" + std::to_string(::getpid())), ignored);
  return 0;
}

// A full develop and JPEG export of one 24 MP raw, as a photographer runs it
// from the command line: `photonmill render RAW -o OUT.jpg --quality 90`
// beside a peer's command-line exporter (darktable-cli, its default look, the
// same full size, JPEG quality 90) on the same generated 14-bit DNG. Each is
// its own process: wall time and peak memory (the child's maximum resident
// set) per run. The peer is skipped when it is not installed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg_scan.h"
#include "dng_writer.h"

// Passed to posix_spawnp so each child gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace tiff = pm::tiff;
constexpr uint32_t kWidth = 6000, kHeight = 4000;

// Each value becomes a fixed-point fraction over 10000, rounded: -0.3 gives -3000/10000.
tiff::WriteTag srationals(uint16_t tag, const std::vector<double>& v) {
  std::vector<tiff::SRational> r;
  for (double d : v) r.push_back({int32_t(std::lround(d * 10000)), 10000});
  return {tag, {tiff::kSRational, r}};
}
// The unsigned form: 0.55 gives 5500/10000.
tiff::WriteTag rationals(uint16_t tag, const std::vector<double>& v) {
  std::vector<tiff::Rational> r;
  for (double d : v) r.push_back({uint32_t(std::lround(d * 10000)), 10000});
  return {tag, {tiff::kRational, r}};
}

// A camera-like DNG: a 14-bit Bayer mosaic of a landscape-like scene with
// sensor noise, lossless JPEG in tiles, a colour matrix and as-shot white.
fs::path raw_path() { return fs::temp_directory_path() / ("pm-export-bench-" + std::to_string(::getpid()) + ".dng"); }

const fs::path& raw_file() {
  // Written once per process to a file named by its id; main removes it at exit.
  static const fs::path path = [] {
    std::vector<uint16_t> samples(size_t(kWidth) * kHeight);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 24.0f);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Alternate sites form a checkerboard; the ones marked green get full gain, the others
        // 0.6.
        const bool green = (x + y) % 2 == 1;
        // The top third is a flat sky at 0.7; below it a left-to-right ramp with 300 × 200 blocks
        // adding 0.1 in alternation.
        const float light = y < kHeight / 3 ? 0.7f : 0.05f + 0.45f * float(x) / kWidth + ((x / 300 + y / 200) % 2) * 0.1f;
        // An offset of 512 plus light scaled by 12000 and noise, clamped to 14 bits; a green sky
        // site is about 512 + 0.7 · 12000 = 8912.
        const float v = 512.0f + (green ? 1.0f : 0.6f) * light * 12000.0f + noise(rng);
        samples[size_t(y) * kWidth + x] = uint16_t(std::clamp(v, 0.0f, 16383.0f));
      }
    pm::test::DngSpec d;
    d.width = kWidth, d.height = kHeight, d.bits = 14;
    d.compression = 7, d.tile_width = 256, d.tile_height = 256, d.ljpeg_components = 2;
    // Black and white levels match the offset and the clamp used for the samples.
    d.black = {512};
    d.white = {16383};
    d.ifd0_tags = {srationals(50721, {0.9, -0.3, -0.05, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6}),
                   {50778, {tiff::kShort, std::vector<uint16_t>{21}}},
                   rationals(50728, {0.55, 1.0, 0.7}),
                   {50708, {tiff::kAscii, std::string("Velkor Test Writer One")}}};
    const fs::path file = raw_path();
    const auto bytes = pm::test::write_dng(d, samples);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
  }();
  return path;
}

struct Run {
  // Stays -1 when the spawn fails or the child does not exit normally.
  int status = -1;
  double seconds = 0, peak_mb = 0;
};

Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output goes to /dev/null so it does not mix with the benchmark report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Timing starts before the spawn, so process start-up counts; it is measured even when the spawn
  // fails.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run r;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    // wait4 returns this child's own resource usage; on Linux ru_maxrss is in kilobytes, hence the
    // division by 1024.
    wait4(pid, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_mb = double(usage.ru_maxrss) / 1024.0;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

void measure(benchmark::State& state, const std::vector<std::string>& args, const fs::path& out) {
  double peak = 0;
  for (auto _ : state) {
    // Removed first, so the check below proves this run wrote the file.
    fs::remove(out);
    const Run r = run(args);
    if (r.status != 0 || !fs::exists(out)) {
      state.SkipWithError(("failed: " + args[0]).c_str());
      return;
    }
    // With UseManualTime this child time, not the loop's own clock, is what gets reported.
    state.SetIterationTime(r.seconds);
    // The peak is the largest over all runs.
    peak = std::max(peak, r.peak_mb);
  }
  state.counters["peak MB"] = peak;
  // The size of the last run's output, in decimal megabytes.
  state.counters["output MB"] = double(fs::file_size(out)) / 1e6;
  // The pixel size each tool wrote, so that the times compare the same work.
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Width and height are reported only when the header scan succeeds.
  if (auto header = pm::codecs::scan_jpeg(bytes); header.ok()) {
    state.counters["width"] = header->width;
    state.counters["height"] = header->height;
  }
  fs::remove(out);
}

void BM_PhotonmillRenderJpeg(benchmark::State& state) {
  // The photonmill program is expected in the same folder as this benchmark executable.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path out = fs::temp_directory_path() / ("pm-export-bench-" + std::to_string(::getpid()) + ".jpg");
  measure(state, {(self / "photonmill").string(), "render", raw_file().string(), "-o", out.string(), "--quality", "90"}, out);
}
BENCHMARK(BM_PhotonmillRenderJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_DarktableCliJpeg(benchmark::State& state) {
  if (std::system("command -v darktable-cli > /dev/null 2>&1") != 0) {
    state.SkipWithError("darktable-cli is not installed");
    for (auto _ : state) {
    }
    return;
  }
  // A fresh config folder per process, so no existing user configuration changes the peer's
  // output; removed afterwards.
  const fs::path config = fs::temp_directory_path() / ("pm-export-bench-dt-" + std::to_string(::getpid()));
  fs::create_directories(config);
  const fs::path out = fs::temp_directory_path() / ("pm-export-bench-dt-" + std::to_string(::getpid()) + ".jpg");
  measure(state, {"darktable-cli", raw_file().string(), out.string(), "--core", "--configdir", config.string(), "--conf",
                  "plugins/imageio/format/jpeg/quality=90"},
          out);
  fs::remove_all(config);
}
BENCHMARK(BM_DarktableCliJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error code keeps a DNG that was never written from throwing.
  fs::remove(raw_path(), ec);
  return 0;
}

// Import of generated 24 MP raws with an embedded camera JPEG from a folder on
// disk, through "library.import" as the command line runs it: adding them in
// place to a new folder library, and copying them into another folder (a new
// library again); exiftool reading the same folder's metadata (-r -fast) runs
// beside as the floor of reading them. The raws are one generated file and
// copies of it with a few sensor bytes changed, so each has its own content
// and none is a duplicate. They are written once per run to a temporary
// folder (1,000 of them, or fewer when the disk has no room for them and
// their copies) and taken out of the page cache before each cold run, so a
// cold import reads them from the disk; a warm one finds them all in memory.
// PM_IMPORT_BENCH_PHOTOS=N asks for N raws instead.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "engine/commands/command.h"
#include "engine/library/library.h"
#include "engine/session/engine.h"
#include "files/real_file_system.h"
#include "generated_photos.h"
#include "store/folder_store.h"

namespace {

namespace fs = std::filesystem;
using namespace pm;

constexpr uint64_t kWantedPhotos = 1000;

// The raws of this run, in `originals` below `root`.
struct Folder {
  fs::path root, originals;
  uint64_t photos = 0, bytes = 0;
};
Folder folder;

// Writes the raws: the generated one with its index in the middle of the
// sensor data. The sources and their copies may take at most a quarter of
// the free space, as the disk is shared.
Folder write_originals() {
  Folder f;
  f.root = fs::temp_directory_path() / ("import_bench_" + std::to_string(getpid()));
  f.originals = f.root / "originals";
  fs::remove_all(f.root);
  fs::create_directories(f.originals);
  std::vector<uint8_t> raw = bench::raw24();
  const bench::ByteRange sensor = bench::raw24_sensor_bytes();
  uint64_t wanted = kWantedPhotos;
  if (const char* asked = std::getenv("PM_IMPORT_BENCH_PHOTOS"))
    wanted = std::max<uint64_t>(1, std::strtoull(asked, nullptr, 10));
  const uint64_t room = fs::space(f.root).available / 4 / (2 * raw.size());
  f.photos = std::min(wanted, room);
  if (f.photos < wanted)
    std::fprintf(stderr, "import_bench: room for %llu of the %llu raws asked for (a quarter of the free space)\n",
                 static_cast<unsigned long long>(f.photos), static_cast<unsigned long long>(wanted));
  if (f.photos == 0) return f;
  for (uint64_t i = 0; i < f.photos; ++i) {
    for (size_t k = 0; k < 8; ++k) raw[sensor.at + k] = uint8_t(i >> (8 * k));
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04llu.SRW", static_cast<unsigned long long>(i + 1));
    std::ofstream out(f.originals / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    if (!out) std::abort();
    f.bytes += raw.size();
  }
  return f;
}

// Takes the folder's files out of the page cache: written to the disk first,
// as only clean pages can go.
void evict(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Reads every file once, so the next run finds them in the page cache.
void warm(const fs::path& dir) {
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    }
  }
}

void prepare(bool cold) {
  if (cold) evict(folder.originals);
  else warm(folder.originals);
}

// Photos per second; MB/s only where every byte of the files is read.
void report(benchmark::State& state, bool whole_files) {
  state.counters["photos"] = double(folder.photos);
  state.counters["photos/s"] = benchmark::Counter(double(folder.photos), benchmark::Counter::kIsRate);
  if (whole_files) state.counters["MB/s"] = benchmark::Counter(double(folder.bytes) / 1e6, benchmark::Counter::kIsRate);
}

// A session as the command line opens one on a library folder: real files,
// the library in `dir`.
void open_session(Engine& e, const fs::path& dir) {
  static files::RealFileSystem disk;
  e.file_system = &disk;
  auto store = FolderStore::open(dir.string());
  if (!store) std::abort();
  std::shared_ptr<FolderStore> shared = store.value();
  e.library_folder = dir.string();
  LibraryOptions options;
  options.lock = [shared] { return shared->lock(); };
  if (!open_library(e, shared, std::move(options))) std::abort();
}

// Runs the import; an error or a file that did not come in ends the benchmark.
bool import_folder(benchmark::State& state, Engine& e, const Json& params) {
  auto done = execute(e, "library.import", params);
  if (!done) {
    state.SkipWithError(("library.import: " + done.error().text()).c_str());
    return false;
  }
  if ((*done)["imported"] != folder.photos) {
    state.SkipWithError(("not every raw was imported: " + done->dump().substr(0, 400)).c_str());
    return false;
  }
  return true;
}

void import_per_second(benchmark::State& state, const char* mode, bool cold) {
  if (folder.photos == 0) {
    state.SkipWithError("no room on the disk for the raws");
    return;
  }
  const fs::path library = folder.root / "library", copies = folder.root / "copies";
  Json params{{"paths", Json::array({folder.originals.string()})}, {"mode", mode}};
  if (std::string(mode) == "copy") params["destination"] = copies.string();
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(library);
    fs::remove_all(copies);
    prepare(cold);
    {
      Engine e;
      open_session(e, library);
      state.ResumeTiming();
      ok = import_folder(state, e, params);
      state.PauseTiming();
      if (!close_library(e)) std::abort();
    }
    state.ResumeTiming();
    if (!ok) break;
  }
  fs::remove_all(library);
  fs::remove_all(copies);
  report(state, true);
}

void BM_ImportAddCold(benchmark::State& s) { import_per_second(s, "add", true); }
void BM_ImportAddWarm(benchmark::State& s) { import_per_second(s, "add", false); }
void BM_ImportCopyCold(benchmark::State& s) { import_per_second(s, "copy", true); }
BENCHMARK(BM_ImportAddCold)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImportAddWarm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImportCopyCold)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// exiftool's metadata of every file in the folder: one process, as a script
// would run it over a card.
void exiftool_per_second(benchmark::State& state, bool cold) {
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) {
    state.SkipWithError("exiftool is not installed");
    return;
  }
  if (folder.photos == 0) {
    state.SkipWithError("no room on the disk for the raws");
    return;
  }
  const std::string command = "exiftool -q -r -fast -j '" + folder.originals.string() + "' > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    prepare(cold);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("exiftool failed");
  }
  report(state, false);
}

void BM_ExiftoolFastCold(benchmark::State& s) { exiftool_per_second(s, true); }
void BM_ExiftoolFastWarm(benchmark::State& s) { exiftool_per_second(s, false); }
BENCHMARK(BM_ExiftoolFastCold)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExiftoolFastWarm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  folder = write_originals();
  char line[160];
  std::snprintf(line, sizeof line, "%llu raws of %.1f MB, %.2f GB in %s",
                static_cast<unsigned long long>(folder.photos), double(bench::raw24().size()) / 1e6,
                double(folder.bytes) / 1e9, folder.originals.c_str());
  benchmark::AddCustomContext("originals", line);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder.root);
  return 0;
}

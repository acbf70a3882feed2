// Photos from their files, through the engine as the grid and the loupe ask
// for them: grid thumbnails per second from generated 24 MP raws with an
// embedded camera JPEG and from 12 MP JPEGs, cold (nothing cached) and warm
// (a new session on a library whose thumbs folder an earlier one filled); the
// loupe preview of a 24 MP raw, cold; and what the caches and the process hold
// after browsing 1,000 photos. Originals are served from memory, so the
// figures are decoding and rendering, not the disk. With exiftool installed,
// its extraction of the same raw's camera JPEG runs beside as the floor of a
// thumbnail from a raw.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/library/library.h"
#include "engine/session/engine.h"
#include "engine/session/thumbnails.h"
#include "generated_photos.h"
#include "store/folder_store.h"
#include "store/memory_store.h"

namespace {

namespace fs = std::filesystem;
using namespace pm;
using bench::raw24;
using bench::textured_jpeg;

constexpr uint32_t kJpegWidth = 4000, kJpegHeight = 3000;
constexpr int kPhotos = 8;
constexpr uint32_t kLoupeEdge = 2048;

const std::vector<uint8_t>& jpeg12() {
  static const std::vector<uint8_t> bytes = textured_jpeg(kJpegWidth, kJpegHeight);
  return bytes;
}

struct Original {
  std::string name;
  const std::vector<uint8_t>* bytes;
};

// An engine whose originals are the given bytes, under /originals/NAME: a
// read costs one copy, as a file in the page cache would.
void serve(Engine& e, const std::map<std::string, const std::vector<uint8_t>*>& files) {
  auto texts = std::make_shared<std::map<const std::vector<uint8_t>*, std::string>>();
  for (const auto& [path, bytes] : files)
    if (!texts->count(bytes)) (*texts)[bytes] = std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  e.read_outside_file = [files, texts](const std::string& path) -> Result<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return fail(path + ": No such file or directory");
    return texts->at(it->second);
  };
}

// Adds `count` photos named NAME-i.EXT with the same original bytes.
std::map<std::string, const std::vector<uint8_t>*> add_photos(Engine& e, const std::vector<uint8_t>& bytes,
                                                                const std::string& ext, int count) {
  std::map<std::string, const std::vector<uint8_t>*> files;
  std::vector<Change> added;
  for (int i = 1; i <= count; ++i) {
    Photo p;
    p.id = PhotoId(i);
    p.file_name = "IMG_" + std::to_string(1000 + i) + "." + ext;
    p.source = {Source::Type::file, "/originals/" + p.file_name, 0};
    p.kind = ext == "JPG" ? PhotoKind::image : PhotoKind::raw;
    p.file_size = bytes.size();
    files[p.source.path] = &bytes;
    added.push_back(op::AddPhoto{p});
  }
  if (!e.commit("Add Photos", std::move(added)).ok()) std::abort();
  return files;
}

std::shared_ptr<FolderStore> folder(const fs::path& dir) {
  auto store = FolderStore::open(dir.string());
  if (!store) std::abort();
  return store.value();
}

void open_folder(Engine& e, const fs::path& dir) {
  auto store = folder(dir);
  LibraryOptions options;
  options.lock = [store] { return store->lock(); };
  if (!open_library(e, store, std::move(options))) std::abort();
}

void thumbnails(Engine& e, int count) {
  for (int i = 1; i <= count; ++i)
    if (!photo_thumbnail(e, PhotoId(i), kGridThumbnailEdge)) std::abort();
}

// Grid thumbnails of a library's photos; cold: a new library, nothing cached;
// warm: a new session on the library the first one left, its thumbs folder full.
void thumbnails_per_second(benchmark::State& state, const std::vector<uint8_t>& bytes, const std::string& ext, bool warm) {
  const fs::path dir = fs::temp_directory_path() / ("media_bench_" + std::to_string(getpid()));
  std::map<std::string, const std::vector<uint8_t>*> files;
  if (warm) {
    fs::remove_all(dir);
    Engine first;
    open_folder(first, dir);
    files = add_photos(first, bytes, ext, kPhotos);
    serve(first, files);
    thumbnails(first, kPhotos);
    if (!close_library(first)) std::abort();
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!warm) fs::remove_all(dir);
    {
      Engine e;
      open_folder(e, dir);
      if (!warm) files = add_photos(e, bytes, ext, kPhotos);
      serve(e, files);
      state.ResumeTiming();
      thumbnails(e, kPhotos);
      state.PauseTiming();
      if (!close_library(e)) std::abort();
    }
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPhotos);
}

void BM_ThumbnailsRaw24MpCold(benchmark::State& s) { thumbnails_per_second(s, raw24(), "SRW", false); }
void BM_ThumbnailsRaw24MpWarm(benchmark::State& s) { thumbnails_per_second(s, raw24(), "SRW", true); }
void BM_ThumbnailsJpeg12MpCold(benchmark::State& s) { thumbnails_per_second(s, jpeg12(), "JPG", false); }
void BM_ThumbnailsJpeg12MpWarm(benchmark::State& s) { thumbnails_per_second(s, jpeg12(), "JPG", true); }
BENCHMARK(BM_ThumbnailsRaw24MpCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailsRaw24MpWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailsJpeg12MpCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailsJpeg12MpWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loupe's first picture of a 24 MP raw: read, develop fast, fit, render.
void BM_LoupePreviewRaw24MpCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Engine e;
      if (!open_library(e, std::make_shared<MemoryStore>(), {})) std::abort();
      serve(e, add_photos(e, raw24(), "SRW", 1));
      state.ResumeTiming();
      if (!photo_thumbnail(e, 1, kLoupeEdge)) std::abort();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoupePreviewRaw24MpCold)->Unit(benchmark::kMillisecond)->UseRealTime();

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// Browsing 1,000 photos (12 MP JPEGs) in a grid: what the caches report and
// how much more the process holds afterwards.
void BM_MemoryAfterBrowsing1000(benchmark::State& state) {
  constexpr int kBrowsed = 1000;
  for (auto _ : state) {
    const uint64_t before = resident_bytes();
    Engine e;
    if (!open_library(e, std::make_shared<MemoryStore>(), {})) std::abort();
    serve(e, add_photos(e, jpeg12(), "JPG", kBrowsed));
    thumbnails(e, kBrowsed);
    const MemoryReport r = e.media.report();
    state.counters["engine_MB"] = double(r.engine_bytes) / double(1 << 20);
    state.counters["thumb_sources"] = double(r.thumb_sources.count);
    state.counters["rendered"] = double(r.rendered.count);
    state.counters["resident_growth_MB"] = double(resident_bytes() - std::min(before, resident_bytes())) / double(1 << 20);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBrowsed);
}
BENCHMARK(BM_MemoryAfterBrowsing1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// exiftool's extraction of the raw's camera JPEG, the floor a thumbnail of an
// unedited raw is compared with (one process per file, as a script would run it).
void BM_ExiftoolPreviewExtraction(benchmark::State& state) {
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) {
    state.SkipWithError("exiftool is not installed");
    return;
  }
  const fs::path file = fs::temp_directory_path() / ("media_bench_" + std::to_string(getpid()) + ".SRW");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(raw24().data()), std::streamsize(raw24().size()));
  const std::string command = "exiftool -b -PreviewImage '" + file.string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("exiftool failed");
  fs::remove(file);
}
BENCHMARK(BM_ExiftoolPreviewExtraction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

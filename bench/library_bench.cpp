// A library of 100,000 photos on a real folder: opening it (snapshot plus a
// journal near the compaction threshold), "library.compact", the snapshot's
// size, and the cost of appending one change, which must not grow with the
// library. Also the memory a compaction needs on top of the catalog in the
// page's store, where the snapshot itself stays in memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "catalog/journal.h"
#include "catalog/journal_record.h"
#include "catalog/snapshot.h"
#include "engine/commands/command.h"
#include "engine/library/library.h"
#include "develop/settings_json.h"
#include "store/browser_store.h"
#include "store/folder_store.h"

// Live heap bytes and their peak, for the compaction's memory figure.
namespace heap {
std::atomic<int64_t> live{0}, peak{0};
void note(int64_t delta) {
  const int64_t now = live.fetch_add(delta) + delta;
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
}  // namespace heap

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  heap::note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  heap::note(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;

pm::Catalog make_catalog(size_t photos) {
  pm::Catalog c;
  for (size_t i = 1; i <= photos; ++i) {
    pm::Photo p;
    p.id = i;
    p.file_name = "IMG_" + std::to_string(i) + ".CR3";
    p.source.path = "/photos/2026/" + p.file_name;
    p.kind = pm::PhotoKind::raw;
    p.format = "CR3";
    p.width = 6000;
    p.height = 4000;
    p.meta.camera = "Camera";
    p.meta.keywords = {"mountains", "Places|Europe|Rome"};
    p.develop = pm::new_develop_record();
    (void)pm::apply_change(c, pm::op::AddPhoto{p});
  }
  return c;
}

// A library folder holding `photos` photos in its snapshot and `records`
// rating changes in its journal.
std::string make_library(size_t photos, size_t records) {
  const std::string dir = (fs::temp_directory_path() / ("pm-bench-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(photos) + "-" + std::to_string(records)))
                              .string();
  fs::remove_all(dir);
  auto store = pm::FolderStore::open(dir).value();
  pm::Catalog c = make_catalog(photos);
  (void)pm::write_snapshot(*store, c, 0);
  std::string log;
  for (size_t i = 1; i <= records; ++i) {
    pm::Change change = pm::op::SetRating{1 + i % photos, static_cast<int>(i % 6)};
    log += pm::format_record(i, pm::dump_compact(pm::to_json(change)));
  }
  (void)store->write(pm::kJournalFile, log);
  return dir;
}

// Opens the folder as the command line does, with the operating system's lock.
pm::Result<void> open_folder(pm::Engine& engine, const std::string& dir) {
  std::shared_ptr<pm::FolderStore> folder = pm::FolderStore::open(dir).value();
  pm::LibraryOptions options;
  options.lock = [folder] { return folder->lock(); };
  auto opened = pm::open_library(engine, folder, std::move(options));
  if (!opened) return opened.error();
  return {};
}

void BM_OpenLibrary(benchmark::State& state) {
  const size_t photos = static_cast<size_t>(state.range(0));
  const std::string dir = make_library(photos, 1999);
  for (auto _ : state) {
    pm::Engine engine;
    if (auto opened = open_folder(engine, dir); !opened) state.SkipWithError(opened.error().text.c_str());
    state.PauseTiming();
    engine.library.reset();  // leave the files as they are for the next round
    state.ResumeTiming();
  }
  state.counters["snapshotBytes"] = static_cast<double>(fs::file_size(dir + "/catalog.snap"));
  state.counters["logBytes"] = static_cast<double>(fs::file_size(dir + "/catalog.log"));
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenLibrary)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompactLibrary(benchmark::State& state) {
  const std::string dir = make_library(static_cast<size_t>(state.range(0)), 0);
  pm::Engine engine;
  if (auto opened = open_folder(engine, dir); !opened) state.SkipWithError(opened.error().text.c_str());
  for (auto _ : state) {
    auto r = pm::execute(engine, "library.compact", pm::Json::object());
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
  }
  state.counters["snapshotBytes"] = static_cast<double>(fs::file_size(dir + "/catalog.snap"));
  engine.library.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CompactLibrary)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Compaction of 100,000 photos with 20 History steps each (every step a whole
// develop record) into the page's in-memory store: `peakExtraBytes` is the
// most heap the compaction held beyond the catalog, the snapshot text included.
void BM_CompactionPeakMemory(benchmark::State& state) {
  const size_t photos = static_cast<size_t>(state.range(0));
  pm::Catalog c = make_catalog(photos);
  pm::develop::DevelopSettings edited;
  for (auto& [id, p] : c.photos)
    for (int step = 0; step < 20; ++step) {
      edited.light.exposure = step * 0.1;
      p.history.push_back(pm::HistoryStep{"Exposure", pm::develop::to_json(edited)});
    }
  double extra = 0, bytes = 0;
  for (auto _ : state) {
    auto store = std::make_shared<pm::BrowserStore>("memory", "bench", nullptr, std::map<std::string, std::string>{});
    pm::JournalState journal;
    journal.storage = store;
    const int64_t before = heap::live.load();
    heap::peak.store(before);
    if (auto ok = pm::compact(journal, c, 1); !ok) state.SkipWithError(ok.error().text.c_str());
    extra = static_cast<double>(heap::peak.load() - before);
    bytes = static_cast<double>(store->read(pm::kSnapshotFile).value()->size());
  }
  state.counters["peakExtraBytes"] = extra;
  state.counters["snapshotBytes"] = bytes;
}
BENCHMARK(BM_CompactionPeakMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One change appended to the journal (with its fdatasync): the same cost for a
// small and a large library.
void BM_AppendOneChange(benchmark::State& state) {
  const size_t photos = static_cast<size_t>(state.range(0));
  const std::string dir = make_library(photos, 0);
  auto opened = pm::open_catalog(pm::FolderStore::open(dir).value());
  if (!opened) {
    state.SkipWithError(opened.error().text.c_str());
    return;
  }
  pm::JournalState& journal = opened->journal;
  journal.max_ops = UINT64_MAX;
  int rating = 0;
  for (auto _ : state) {
    std::vector<pm::Change> one = {pm::op::SetRating{photos / 2, ++rating % 6}};
    if (auto ok = pm::append_changes(journal, one); !ok) state.SkipWithError(ok.error().text.c_str());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AppendOneChange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

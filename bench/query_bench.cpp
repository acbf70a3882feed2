// One pass of the view at library scale: filter, sort and date tally over a
// generated catalog, and the cached view after an unrelated command.
#include <benchmark/benchmark.h>

#include "catalog/change.h"
#include "catalog/match.h"
#include "catalog/query.h"
#include "engine/commands/command.h"
#include "engine/session/view.h"

namespace {

// Every field is derived from the id, so the same id always gives the same photo. Years cycle over
// 2020–2026, days stay in 1–28 so every date is valid, rating is id%6, every tenth photo is a pick
// and every fifth is square. For example, id 10 is captured 2023-11-11T10:00:00 with rating 4,
// flagged as a pick, is square, and has the keywords "city" and "ocean".
pm::Photo generated_photo(pm::PhotoId id) {
  static const char* kWords[] = {"mountains", "ocean", "city", "forest", "desert", "night", "flower", "people"};
  pm::Photo p;
  p.id = id;
  p.file_name = "IMG_" + std::to_string(id) + ".CR3";
  p.source.path = "/photos/" + std::to_string(2020 + id % 7) + "/" + p.file_name;
  p.kind = pm::PhotoKind::raw;
  p.format = "CR3";
  p.width = 6000;
  p.height = id % 5 == 0 ? 6000 : 4000;
  // The size is 20,000,000 plus (id·37) mod 5,000,000, so sizes vary between 20 and 25 million
  // bytes.
  p.file_size = 20000000 + id * 37 % 5000000;
  char captured[32];
  std::snprintf(captured, sizeof captured, "%04d-%02d-%02dT%02d:00:00", static_cast<int>(2020 + id % 7),
                static_cast<int>(1 + id % 12), static_cast<int>(1 + id % 28), static_cast<int>(id % 24));
  p.captured = captured;
  p.imported = "2026-01-01T00:00:00";
  p.rating = static_cast<int>(id % 6);
  p.flag = id % 10 == 0 ? pm::Flag::pick : pm::Flag::none;
  p.meta.camera = id % 2 ? "Camera A" : "Camera B";
  p.meta.title = std::string("Photo of ") + kWords[id % 8];
  p.meta.keywords = {kWords[id % 8], kWords[(id / 8) % 8], "Places|Europe|Rome"};
  p.develop = pm::new_develop_record();
  return p;
}

// A single static engine is shared by every benchmark. The catalog is rebuilt only when the
// requested count differs, so runs with the same argument build the 100,000 photos once.
// Benchmarks that add albums or change the view source must undo this before returning.
pm::Engine& library(size_t photos) {
  static pm::Engine e;
  if (e.catalog.photos.size() != photos) {
    e.catalog = pm::Catalog();
    for (size_t i = 1; i <= photos; ++i) (void)pm::apply_change(e.catalog, pm::op::AddPhoto{generated_photo(i)});
  }
  return e;
}

// Filter (rating, keyword and text) + sort by capture date + tally by day.
void BM_FilterSortTally(benchmark::State& state) {
  pm::Engine& e = library(static_cast<size_t>(state.range(0)));
  // The filter is parsed once, outside the timed loop; only matching is measured.
  auto filter = pm::filter_from_json(pm::Json::parse(R"({"rating": 2, "keyword": "places", "text": "mountains"})"));
  size_t shown = 0, groups = 0;
  for (auto _ : state) {
    // The match context is built inside the loop, so its setup counts toward each pass.
    pm::MatchContext ctx(e.catalog, 0);
    std::vector<pm::PhotoId> ids;
    for (const auto& [id, p] : e.catalog.photos)
      if (pm::filter_matches(ctx, filter.value(), p)) ids.push_back(id);
    pm::sort_photos(e.catalog, ids, pm::Sort{});
    // Groups are tallied by capture day over the sorted ids, and their count is kept as a counter.
    groups = pm::date_groups(e.catalog, ids, pm::Grouping::day, pm::SortKey::captureDate).size();
    shown = ids.size();
  }
  state.counters["shown"] = static_cast<double>(shown);
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_FilterSortTally)->Arg(100000)->Unit(benchmark::kMillisecond);

// A smart album of nested rules as the view's source.
void BM_SmartAlbumView(benchmark::State& state) {
  pm::Engine& e = library(static_cast<size_t>(state.range(0)));
  pm::Album a;
  a.id = 1;
  a.name = "Smart";
  a.smart = pm::Json::parse(R"({"ruleSet": {"match": "any", "rules": [
      {"field": "aspect", "op": "is", "value": "square"},
      {"group": {"match": "all", "rules": [{"field": "keywords", "op": "contains", "value": "ocean"},
                                           {"field": "captureDate", "op": "between", "value": ["2022", "2024-06"]}]}}]}})");
  e.catalog.albums[1] = a;
  e.view.source = pm::LibrarySource{pm::SourceKind::album, 1, ""};
  for (auto _ : state) {
    // Marking the inputs changed forces the next current_view call to evaluate the album's rules
    // again on every pass.
    pm::view_inputs_changed(e);
    benchmark::DoNotOptimize(pm::current_view(e).size());
  }
  state.counters["shown"] = static_cast<double>(pm::current_view(e).size());
  // This restores the shared engine so later benchmarks see a library with no albums and the
  // default source.
  e.catalog.albums.clear();
  e.view.source = pm::LibrarySource{};
}
BENCHMARK(BM_SmartAlbumView)->Arg(100000)->Unit(benchmark::kMillisecond);

// Asking for the view again without a change costs nothing.
void BM_CachedView(benchmark::State& state) {
  pm::Engine& e = library(static_cast<size_t>(state.range(0)));
  // Called once, before the loop, so the timed calls only read the cached view.
  pm::view_inputs_changed(e);
  for (auto _ : state) benchmark::DoNotOptimize(pm::current_view(e).size());
}
BENCHMARK(BM_CachedView)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();

// Catalog costs that grow with the library: serialising it whole, and applying
// one change (which must not).
#include <benchmark/benchmark.h>

#include "catalog/change.h"
#include "engine/demo/demo.h"

namespace {

// Builds a catalog of `photos` raw entries with ids 1 to `photos`, all alike except in name and
// path, each added through apply_change as an AddPhoto so the catalog is built the way edits build
// it; each change's result is discarded.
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

void BM_SerialiseCatalog(benchmark::State& state) {
  pm::Catalog c = make_catalog(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = pm::dump_compact(pm::to_json(c));
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  // Only the last iteration's output size is kept, reported beside the time.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseCatalog)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ApplyRating(benchmark::State& state) {
  pm::Catalog c = make_catalog(static_cast<size_t>(state.range(0)));
  int r = 0;
  for (auto _ : state) {
    // Rates the middle photo (id 500 of 1000) with 0 to 5 in turn, so the value differs from the
    // last iteration's; comparing the two sizes shows whether one change grows with the catalog.
    auto inv = pm::apply_change(c, pm::op::SetRating{static_cast<pm::PhotoId>(state.range(0) / 2), (r++) % 6});
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_ApplyRating)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
